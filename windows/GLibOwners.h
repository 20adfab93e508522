// Owners of the GLib objects the settings and the keyring use: each is freed the way GLib
// asks when its owner goes.
#pragma once

#include <glib.h>

#include <memory>

namespace Windows {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GKeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

struct GTextFree {
    void operator()(gchar* text) const { g_free(text); }
};
using GTextPtr = std::unique_ptr<gchar, GTextFree>;

}  // namespace Windows
