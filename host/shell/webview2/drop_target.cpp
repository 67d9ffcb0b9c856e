#include "drop_target.hpp"

#include <shellapi.h>

#include "shell/drag_events.hpp"

namespace shell::webview2 {

namespace {

class drop_target final : public com_object<IDropTarget> {
 public:
  drop_target(HWND window, runtime& rt, shell::dropped_files& files)
      : window_(window), rt_(rt), files_(files) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    const auto paths = dropped_files(data);
    valid_ = !paths.empty();
    *effect = valid_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    if (valid_) report_drag_enter(rt_, paths, client(at));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL at, DWORD* effect) override {
    *effect = valid_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    if (valid_) report_drag_over(rt_, client(at));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    if (valid_) report_drag_leave(rt_);
    valid_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) override {
    *effect = DROPEFFECT_NONE;
    if (!valid_) return S_OK;
    valid_ = false;
    const auto paths = dropped_files(data);
    if (paths.empty()) return S_OK;
    files_.replace(paths);  // what the page may now read through the drop module
    report_drop(rt_, paths, client(at));
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }

 private:
  // Physical pixels from the top left corner of the receiving window's client area.
  drag_position client(POINTL at) const {
    POINT point{at.x, at.y};
    ScreenToClient(window_, &point);
    return {point.x, point.y};
  }

  HWND window_;
  runtime& rt_;
  shell::dropped_files& files_;
  bool valid_ = false;  // the current drag carries files
};

}  // namespace

std::vector<std::string> dropped_files(IDataObject* data) {
  std::vector<std::string> paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!data || FAILED(data->GetData(&format, &medium))) return paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
      DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(utf8_from_wide(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

std::vector<com_ptr<IDropTarget>> take_drops(HWND container, runtime& rt,
                                             shell::dropped_files& files) {
  std::vector<HWND> windows{container};
  EnumChildWindows(
      container,
      [](HWND child, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  std::vector<com_ptr<IDropTarget>> targets;
  for (HWND window : windows) {
    RevokeDragDrop(window);
    com_ptr<IDropTarget> target(new drop_target(window, rt, files));
    if (SUCCEEDED(RegisterDragDrop(window, target.get()))) targets.push_back(std::move(target));
  }
  return targets;
}

}  // namespace shell::webview2
