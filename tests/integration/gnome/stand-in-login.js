// Stands in for GDM and logind on a test desktop's own system bus, as far as GNOME Shell needs them
// to offer its lock screen: GDM's version, and logind's session "c1" whose LockedHint the shell
// sets when it locks. With --ignore-locked-hint the session keeps LockedHint false whatever the
// shell asks, as a logind without the hint would. Usage: gjs stand-in-login.js [--ignore-locked-hint]
const { Gio, GLib } = imports.gi;

const ignoreLockedHint = ARGV.includes("--ignore-locked-hint");

const DISPLAY_MANAGER = `<node><interface name="org.gnome.DisplayManager.Manager">
  <property name="Version" type="s" access="read"/>
  <method name="RegisterSession"><arg type="a{sv}" direction="in"/></method>
</interface></node>`;

const MANAGER = `<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="ListSessions"><arg type="a(susso)" direction="out"/></method>
  <method name="CanSuspend"><arg type="s" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface></node>`;

const SESSION = `<node><interface name="org.freedesktop.login1.Session">
  <property name="Id" type="s" access="read"/>
  <property name="Class" type="s" access="read"/>
  <property name="Active" type="b" access="read"/>
  <property name="LockedHint" type="b" access="read"/>
  <method name="SetLockedHint"><arg type="b" direction="in"/></method>
  <method name="Lock"/>
  <method name="Unlock"/>
  <signal name="Lock"/>
  <signal name="Unlock"/>
</interface></node>`;

const USER = `<node><interface name="org.freedesktop.login1.User">
  <property name="Display" type="(so)" access="read"/>
  <property name="Sessions" type="a(so)" access="read"/>
</interface></node>`;

const SESSION_PATH = "/org/freedesktop/login1/session/c1";
const exported = [];

function serve(bus, xml, path, object) {
  const wrapped = Gio.DBusExportedObject.wrapJSObject(xml, object);
  wrapped.export(bus, path);
  exported.push(wrapped);
  return wrapped;
}

const session = {
  Id: "c1",
  Class: "user",
  Active: true,
  LockedHint: false,
  SetLockedHint(locked) {
    if (ignoreLockedHint) return;
    this.LockedHint = locked;
    for (const object of this.objects) {
      object.emit_property_changed("LockedHint", GLib.Variant.new_boolean(locked));
    }
  },
  Lock() {
    for (const object of this.objects) object.emit_signal("Lock", null);
  },
  Unlock() {
    for (const object of this.objects) object.emit_signal("Unlock", null);
  },
  objects: [],
};

function ownedOn(bus) {
  serve(bus, DISPLAY_MANAGER, "/org/gnome/DisplayManager/Manager", {
    Version: "43.0",
    RegisterSession() {},
  });
  serve(bus, MANAGER, "/org/freedesktop/login1", {
    GetSession() {
      return SESSION_PATH;
    },
    ListSessions() {
      return [["c1", 0, GLib.get_user_name(), "seat0", SESSION_PATH]];
    },
    CanSuspend() {
      return "na";
    },
  });
  // "auto" is how a program asks for its own session.
  for (const path of [SESSION_PATH, "/org/freedesktop/login1/session/auto"]) {
    session.objects.push(serve(bus, SESSION, path, session));
  }
  serve(bus, USER, "/org/freedesktop/login1/user/self", {
    Display: ["c1", SESSION_PATH],
    Sessions: [["c1", SESSION_PATH]],
  });
}

const loop = new GLib.MainLoop(null, false);
const bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, null);
ownedOn(bus);
for (const name of ["org.freedesktop.login1", "org.gnome.DisplayManager"]) {
  Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, null, () => loop.quit());
}
loop.run();
