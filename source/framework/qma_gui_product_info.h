#pragma once

// Everything the editor says about the product and its maker, kept in one place so that a new
// release or a moved web page is a one-line change. The addresses are fixed text: nothing that
// reaches a browser or the file system is ever built from user or host input.

namespace QMA::ProductInfo
{
inline constexpr const char* displayName = "Tarnwick";
inline constexpr const char* version = "3.0.0";
inline constexpr int buildNumber = 336;

inline constexpr const char* makerFolderName = "Quellmark Audio";
/** Folder of the per-user settings inside the user's application data folder. */
inline constexpr const char* settingsFolderName = "QuellmarkAudio";

inline constexpr const char* makerUrl = "https://quellmark-audio.example/";
inline constexpr const char* updateUrl = "https://quellmark-audio.example/account/updates";
/** The manual's file name, and its folder under an install prefix on Linux (share/doc of the package). */
inline constexpr const char* manualFileName = "Tarnwick.pdf";
inline constexpr const char* linuxDocumentationFolder = "share/doc/tarnwick";
inline constexpr const char* onlineManualUrl = "https://quellmark-audio.example/manuals/Tarnwick.pdf";
} // namespace QMA::ProductInfo
