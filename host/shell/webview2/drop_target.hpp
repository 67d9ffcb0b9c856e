#pragma once
// Files dragged onto the web view: taken by the host from the engine's windows and reported
// to page listeners (shell/drag_events.hpp); the engine never sees them, so the page gets no
// drop of its own. Drags that carry no file list are not taken up.

#include <windows.h>

#include <oleidl.h>

#include <string>
#include <vector>

#include "com.hpp"
#include "shell/app.hpp"
#include "shell/dropped_files.hpp"

namespace shell::webview2 {

template <>
inline constexpr GUID iid_of<IDropTarget> = guid("00000122-0000-0000-C000-000000000046");

// The paths of a drag's file list (CF_HDROP), UTF-8, or none when it carries no such list.
std::vector<std::string> dropped_files(IDataObject* data);

// Replaces the drop target of `container` and of every window the engine made inside it
// with one that reports to `rt` and lists a drop's files in `files`; the returned targets must
// outlive the windows.
std::vector<com_ptr<IDropTarget>> take_drops(HWND container, runtime& rt,
                                             shell::dropped_files& files);

}  // namespace shell::webview2
