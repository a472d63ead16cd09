#include "app/folder_choice.h"

#include "core/text.h"

namespace qlmrdl {

std::optional<std::u16string> RefusedFolderMessage(std::string_view path, bool isExistingFolder) {
  // Everything after the chooser carries paths as UTF-16 text. A name that does not survive
  // the round trip would be written to as another folder, one the user never chose.
  const std::u16string text = Utf8ToWide(path);
  if (WideToUtf8(text) != path)
    return u"This folder cannot be used because its name is not valid UTF-8 text:\n" + text +
           u"\nPlease choose another folder.";
  if (!isExistingFolder)
    return u"This folder does not exist:\n" + text + u"\nPlease choose an existing folder.";
  return std::nullopt;
}

}  // namespace qlmrdl
