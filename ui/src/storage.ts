// The local storage that all windows share. One that cannot be used behaves as empty.

type Key = `vemlar.${string}`;

export function readStored(key: Key): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: Key, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Only conveniences are kept here.
  }
}
