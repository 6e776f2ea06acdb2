// Tells the Vemlar agent which window is in front and where the windows are: each window's title,
// the program that shows it and its frame. GNOME offers other programs no way to ask this on
// Wayland. It only reads, and answers on the session bus, where the agent runs as the same person.
/* exported init */
const { Gio, GLib, Meta, Shell } = imports.gi;

const NAME = "com.halvoco.vemlar.FrontWindow";
const PATH = "/com/halvoco/vemlar/FrontWindow";
const INTERFACE = `<node>
  <interface name="com.halvoco.vemlar.FrontWindow1">
    <method name="Front"><arg type="a{sv}" direction="out" name="window"/></method>
    <method name="Windows"><arg type="aa{sv}" direction="out" name="windows"/></method>
    <signal name="Changed"><arg type="a{sv}" name="window"/></signal>
  </interface>
</node>`;

const ORDINARY = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG];

function text(value) {
  return new GLib.Variant("s", value ?? "");
}

function describe(window) {
  const frame = window.get_frame_rect();
  const app = Shell.WindowTracker.get_default().get_window_app(window);
  const workspace = global.workspace_manager.get_active_workspace();
  return {
    title: text(window.get_title()),
    wm_class: text(window.get_wm_class()),
    wm_class_instance: text(window.get_wm_class_instance()),
    gtk_application_id: text(window.get_gtk_application_id()),
    app_id: text(app ? app.get_id() : ""),
    pid: new GLib.Variant("i", window.get_pid()),
    frame: new GLib.Variant("(iiii)", [frame.x, frame.y, frame.width, frame.height]),
    wayland: new GLib.Variant("b", window.get_client_type() === Meta.WindowClientType.WAYLAND),
    ordinary: new GLib.Variant("b", ORDINARY.includes(window.get_window_type())),
    shown: new GLib.Variant("b", !window.minimized && window.located_on_workspace(workspace)),
  };
}

class FrontWindow {
  enable() {
    this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._object.export(Gio.DBus.session, PATH);
    this._name = Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE,
      null, null, null);
    this._focus = global.display.connect("notify::focus-window", () => this._follow());
    this._follow();
  }

  disable() {
    global.display.disconnect(this._focus);
    this._watch(null);
    Gio.bus_unown_name(this._name);
    this._object.unexport();
    this._object = null;
  }

  Front() {
    const window = global.display.focus_window;
    return window ? describe(window) : {};
  }

  // Every window the shell manages, front to back.
  Windows() {
    return global.get_window_actors().map(actor => actor.get_meta_window())
      .filter(window => window !== null).reverse().map(describe);
  }

  _follow() {
    this._watch(global.display.focus_window);
    this._changed();
  }

  // Follows the title of the window in front only.
  _watch(window) {
    if (this._watched)
      this._watched.disconnect(this._title);
    this._watched = window;
    this._title = window ? window.connect("notify::title", () => this._changed()) : 0;
  }

  _changed() {
    this._object.emit_signal("Changed", new GLib.Variant("(a{sv})", [this.Front()]));
  }
}

function init() {
  return new FrontWindow();
}
