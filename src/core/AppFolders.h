#pragma once
// The program's own folders in the user's profile: application data, cache, presets, options file,
// and the panel's extension folder. Paths are computed and missing folders created on every call;
// nothing is cached and nothing is logged (callers log the failure message).
//
// Linux: the application-data folder is $XDG_DATA_HOME/Quorvane/Wrenfold, or
// $HOME/.local/share/Quorvane/Wrenfold when XDG_DATA_HOME is unset, empty or relative.

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Identifier of the panel's extension; names its folder inside the extension folder.
inline constexpr const char* panelExtensionIdentifier = "com.quorvane.wrenfold.panel";

// Each function writes the path into out as it goes; out is usable only on success.
QvResult getUserHomeFolder(qvUtf8String& out);
QvResult getAppDataFolder(qvUtf8String& out);
QvResult getCacheFolder(qvUtf8String& out);
// The cache folder's path as getCacheFolder gives it, without making any folder: for a look at
// what is there, such as whether a path lies in it.
QvResult getCacheFolderPath(qvUtf8String& out);
QvResult getPresetsFolder(qvUtf8String& out);
// The options file is created empty when missing; an existing one is left untouched.
QvResult getOptionsIniFilePath(qvUtf8String& out);

// The maker's folder ($XDG_DATA_HOME/Quorvane), which holds the application-data folder and the
// update check's stamp; created (owner-only) when missing.
QvResult getMakerFolder(qvUtf8String& out);

// The folder that holds the panel extensions ($XDG_DATA_HOME/Quorvane/CEP/extensions/, with its
// trailing separator), one sub-folder per panel identifier. Not created: the panel installs it.
QvResult getPanelExtensionsFolder(qvUtf8String& out);
