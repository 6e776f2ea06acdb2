/** The reply of `app_info`. */
export interface AppInfo {
  version?: string | null;
  source?: string | null;
}

export const INSTALL_SOURCE_WORDS: ReadonlyMap<string, string> = new Map([
  ["macos", "Brastel download"],
]);

export function versionLabel(about?: AppInfo | null): string {
  return about?.version ? `Vemlar ${about.version}` : "Vemlar";
}

export function installSourceWords(about?: AppInfo | null): string {
  return INSTALL_SOURCE_WORDS.get(about?.source ?? "") ?? "";
}
