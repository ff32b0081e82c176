#pragma once

#include <filesystem>

#include "platform/core/app_folders.h"

namespace kestrin {

// Where the web engine keeps the page's stored data (local storage, IndexedDB, service workers)
// and its caches. The launch recovery clears the cache folder or moves the data folder aside
// while the application is built, before the desktop host opens either.
inline std::filesystem::path webview_data_folder(const AppFolders& folders) {
  return folders.data / "webkit";
}
inline std::filesystem::path webview_cache_folder(const AppFolders& folders) {
  return folders.cache / "webkit";
}

}  // namespace kestrin
