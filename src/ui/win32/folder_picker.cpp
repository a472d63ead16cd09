#include "ui/win32/folder_picker.h"

#include <windows.h>

#include <shobjidl.h>

#include <memory>

#include "core/paths.h"
#include "ui/win32/com_apartment.h"

namespace qlmrdl::win32 {

namespace {

struct Releaser {
  // unique_ptr skips its deleter for a null pointer, so there is no null check here.
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPointer = std::unique_ptr<T, Releaser>;

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

bool Exists(const std::u16string& folder) {
  return GetFileAttributesW(Wide(ToLongPath(FullPath(folder)))) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

PickOutcome PickDestinationFolder(const std::u16string& initialFolder, std::u16string& chosen) {
  // Declared first, so destroyed last: the dialog and the result item are released before
  // CoUninitialize.
  ComApartment apartment;
  IFileDialog* created = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(&created))))
    return PickOutcome::PickFailed;
  ComPointer<IFileDialog> dialog(created);

  // The dialog's default options are read first, so that the new flags add to them.
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(L"Select the destination folder for the QUELMORA installer");

  const std::u16string start = Exists(initialFolder) ? initialFolder : ModuleDirectory();
  // If no item can be made for the start folder, the dialog still opens, in a place of its own
  // choosing.
  IShellItem* startItem = nullptr;
  if (SUCCEEDED(SHCreateItemFromParsingName(Wide(start), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(&startItem)))) {
    dialog->SetFolder(startItem);
    startItem->Release();
  }

  const HRESULT shown = dialog->Show(nullptr);
  // Cancelling comes back as a failure code, so it has to be tested before FAILED.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
    return PickOutcome::PickCancelled;
  if (FAILED(shown))
    return PickOutcome::PickFailed;

  IShellItem* resultItem = nullptr;
  if (FAILED(dialog->GetResult(&resultItem)))
    return PickOutcome::PickFailed;
  ComPointer<IShellItem> result(resultItem);
  wchar_t* path = nullptr;
  // A virtual shell place has no file-system path.
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    return PickOutcome::PickFailed;
  // The shell allocated the path; it is copied first and then freed.
  chosen = reinterpret_cast<const char16_t*>(path);
  CoTaskMemFree(path);
  return PickOutcome::Picked;
}

}  // namespace qlmrdl::win32
