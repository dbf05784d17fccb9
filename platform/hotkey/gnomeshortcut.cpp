// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/hotkey/gnomeshortcut.h"

// GLib's headers name a struct member "signals", which Qt defines as a
// keyword: include them as if it were not.
#undef signals
#include <gio/gio.h>
// Brings Qt's signals keyword back for the rest of the file, so Qt headers included after GLib's
// still read it.
#define signals Q_SIGNALS

#include <memory>

#include "platform/base/session.h"
#include "platform/hotkey/keyspelling.h"

namespace {

// GNOME's media-keys schema; its custom-keybindings key lists the path of every custom shortcut.
constexpr char kMediaKeys[] = "org.gnome.settings-daemon.plugins.media-keys";
// The relocatable schema each listed path is an instance of, with name, command and binding keys.
constexpr char kCustom[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kList[] = "custom-keybindings";
// Our entry's path; GSettings paths end in a slash, and list items are compared with this exact
// string.
constexpr char kEntry[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/zelbrik/";

// The settings that hold GNOME's key bindings.
constexpr const char* kBindingSchemas[] = {
    "org.gnome.desktop.wm.keybindings",  "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",      "org.gnome.mutter.wayland.keybindings",
    kMediaKeys,
};

// Lets a unique_ptr own a GSettings reference and drop it when the scope ends.
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

// Schema lookups hand back a reference the caller owns; this deleter gives it back.
struct SchemaUnref {
    void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
};

// Looked up first: GSettings ends the process for a schema that is not installed.
bool Installed(const char* schema)
{
    // Null when GLib finds no schema directories; then no schema counts as installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    // TRUE makes the lookup recursive, so schemas from the sources behind the default count too.
    std::unique_ptr<GSettingsSchema, SchemaUnref> found(g_settings_schema_source_lookup(source, schema, TRUE));
    return found != nullptr;
}

QStringList Strings(GSettings* settings, const char* key)
{
    QStringList out;
    // The returned array is null-terminated and newly allocated; g_strfreev frees the array and
    // its strings together.
    gchar** values = g_settings_get_strv(settings, key);
    for (gchar** v = values; v && *v; ++v)
        out << QString::fromUtf8(*v);
    g_strfreev(values);
    return out;
}

void SetStrings(GSettings* settings, const char* key, const QStringList& values)
{
    // The UTF-8 copies must outlive the set call, since pointers point into them; pointers are
    // taken only once bytes is complete.
    std::vector<QByteArray> bytes;
    for (const QString& v : values)
        bytes.push_back(v.toUtf8());
    std::vector<const gchar*> pointers;
    for (const QByteArray& b : bytes)
        pointers.push_back(b.constData());
    // GSettings finds the list's end by this null; an empty list stores an empty array.
    pointers.push_back(nullptr);
    g_settings_set_strv(settings, key, pointers.data());
}

QString Text(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// The bindings of one key: a string or a list of strings.
void Collect(GVariant* value, QStringList& out)
{
    // Values of other types in the same schemas, such as booleans, add nothing.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        out << QString::fromUtf8(g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        const gchar** strings = g_variant_get_strv(value, nullptr);
        for (const gchar** s = strings; s && *s; ++s)
            out << QString::fromUtf8(*s);
        // The strings belong to the variant, so only the array is freed, before the caller unrefs
        // the variant.
        g_free(strings);
    }
}

}  // namespace

TGnomeShortcut::TGnomeShortcut(QStringList command, QObject* parent)
    : THotKeyWay(parent), command_(std::move(command))
{
}

TGnomeShortcut::~TGnomeShortcut()
{
    // Release writes only when this object bound, so a copy that never bound leaves the settings
    // untouched.
    Release();
}

bool TGnomeShortcut::Available()
{
    // Both schemas are checked before any GSettings object for them is made.
    return session::DesktopIs(QStringLiteral("GNOME")) && Installed(kMediaKeys) && Installed(kCustom);
}

QString TGnomeShortcut::CommandLine(const QStringList& command)
{
    QStringList words;
    for (const QString& w : command) {
        // Each word is wrapped in single quotes, so {"/opt/a b/prog", "--hotkey"} becomes '/opt/a
        // b/prog' '--hotkey'.
        gchar* quoted = g_shell_quote(w.toUtf8().constData());
        words << QString::fromUtf8(quoted);
        g_free(quoted);
    }
    return words.join(QLatin1Char(' '));
}

QString TGnomeShortcut::EntryPath()
{
    return QString::fromLatin1(kEntry);
}

QStringList TGnomeShortcut::BoundCombinations()
{
    QStringList accelerators;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    for (const char* id : kBindingSchemas) {
        if (!source)
            break;
        std::unique_ptr<GSettingsSchema, SchemaUnref> schema(g_settings_schema_source_lookup(source, id, TRUE));
        if (!schema)
            continue;
        Settings settings(g_settings_new(id));
        gchar** keys = g_settings_schema_list_keys(schema.get());
        for (gchar** k = keys; k && *k; ++k) {
            // Every key is read; Collect keeps only string values, and Normalized later drops text
            // that is not a combination.
            GVariant* value = g_settings_get_value(settings.get(), *k);
            Collect(value, accelerators);
            g_variant_unref(value);
        }
        g_strfreev(keys);
    }
    if (Installed(kMediaKeys) && Installed(kCustom)) {
        Settings mediaKeys(g_settings_new(kMediaKeys));
        for (const QString& path : Strings(mediaKeys.get(), kList)) {
            // Our own entry is left out so that binding again is not refused by our earlier
            // binding.
            if (path == QLatin1String(kEntry))
                continue;
            Settings entry(g_settings_new_with_path(kCustom, path.toUtf8().constData()));
            accelerators << Text(entry.get(), "binding");
        }
    }
    QStringList combinations;
    for (const QString& a : accelerators) {
        // Both sides pass through Normalized, so "<Control><Alt>q" and "<Alt><Primary>Q" both
        // become "alt+ctrl+q".
        const QString n = keyspelling::Normalized(a);
        if (!n.isEmpty())
            combinations << n;
    }
    return combinations;
}

bool TGnomeShortcut::Bind(quint32 hotKey)
{
    if (!Installed(kMediaKeys) || !Installed(kCustom))
        return false;
    // Also an entry a killed copy left: GNOME would go on running the
    // command for a combination nobody registered.
    RemoveEntry();
    // Stays false until every write is done, so a refused Bind leaves Release nothing to undo.
    bound_ = false;
    const std::optional<QString> accelerator = keyspelling::GnomeAccelerator(hotKey);
    if (!accelerator)
        return false;
    if (BoundCombinations().contains(keyspelling::Normalized(*accelerator)))
        return false;
    Settings entry(g_settings_new_with_path(kCustom, kEntry));
    g_settings_set_string(entry.get(), "name", "zelbrik");
    g_settings_set_string(entry.get(), "command", CommandLine(command_).toUtf8().constData());
    g_settings_set_string(entry.get(), "binding", accelerator->toUtf8().constData());
    Settings mediaKeys(g_settings_new(kMediaKeys));
    QStringList list = Strings(mediaKeys.get(), kList);
    // Appended only when missing, so the list never holds our path twice and the user's paths keep
    // their order.
    if (!list.contains(QLatin1String(kEntry))) {
        list << QString::fromLatin1(kEntry);
        SetStrings(mediaKeys.get(), kList, list);
    }
    // Written through to dconf before the call returns: a test, or the
    // user's settings window, reads it at once.
    g_settings_sync();
    bound_ = true;
    return true;
}

void TGnomeShortcut::RemoveLeftovers()
{
    // Skipped while this object holds the entry, since it is no leftover then.
    if (bound_ || !Installed(kMediaKeys) || !Installed(kCustom))
        return;
    // Written only when there is something to take: this runs at every start.
    Settings mediaKeys(g_settings_new(kMediaKeys));
    Settings entry(g_settings_new_with_path(kCustom, kEntry));
    // Either trace counts: our path in the list, or a binding at our path without it.
    if (Strings(mediaKeys.get(), kList).contains(QLatin1String(kEntry)) || !Text(entry.get(), "binding").isEmpty())
        RemoveEntry();
}

void TGnomeShortcut::Unbind(quint32)
{
    Release();
}

void TGnomeShortcut::Release()
{
    if (!bound_)
        return;
    // Cleared first, so a later Release or the destructor after Unbind writes nothing more.
    bound_ = false;
    RemoveEntry();
}

void TGnomeShortcut::RemoveEntry()
{
    Settings mediaKeys(g_settings_new(kMediaKeys));
    QStringList list = Strings(mediaKeys.get(), kList);
    // Every copy of our path goes; the list is written back only when one was there.
    if (list.removeAll(QLatin1String(kEntry)) > 0)
        SetStrings(mediaKeys.get(), kList, list);
    Settings entry(g_settings_new_with_path(kCustom, kEntry));
    for (const char* key : {"name", "command", "binding"})
        g_settings_reset(entry.get(), key);
    g_settings_sync();
}
