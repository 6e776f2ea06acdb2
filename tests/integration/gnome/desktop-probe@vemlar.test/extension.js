// Lets a test ask GNOME Shell what it shows, such as where the top bar draws a tray icon, without
// the shell's unsafe mode. It is installed only on the tests' throw-away desktops.
/* exported init */
const { Clutter, Gio, GLib } = imports.gi;
// Used by the expressions that the tests send.
// eslint-disable-next-line no-unused-vars
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="test.vemlar.DesktopProbe">
    <method name="Eval">
      <arg type="s" direction="in" name="expression"/>
      <arg type="s" direction="out" name="json"/>
    </method>
  </interface>
</node>`;

let pointer = null;

// Clicks the primary button `times` times in quick succession at (x, y), through the shell's own
// input, as a person's clicks reach it.
// eslint-disable-next-line no-unused-vars
function click(x, y, times) {
  pointer ??= Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
  let now = GLib.get_monotonic_time();
  pointer.notify_absolute_motion(now, x, y);
  for (let i = 0; i < times; i++) {
    pointer.notify_button(now += 1000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
    pointer.notify_button(now += 1000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
  }
  return true;
}

class Probe {
  enable() {
    this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._object.export(Gio.DBus.session, "/test/vemlar/DesktopProbe");
    this._name = Gio.bus_own_name(Gio.BusType.SESSION, "test.vemlar.DesktopProbe",
      Gio.BusNameOwnerFlags.NONE, null, null, null);
  }

  disable() {
    pointer = null;
    Gio.bus_unown_name(this._name);
    this._object.unexport();
  }

  // The value of the expression as JSON; an error's text as {"error": ...}.
  Eval(expression) {
    try {
      return JSON.stringify({ value: eval(expression) ?? null });
    } catch (e) {
      return JSON.stringify({ error: String(e) });
    }
  }
}

function init() {
  return new Probe();
}
