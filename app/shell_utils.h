// The shell and window-manager services the windows use beside the archive
// work. Each but SetTopMost settles its own failures (a sentinel text, an
// empty text, or nothing drawn), so callers never handle one.
#pragma once

#include <cstdint>
#include <string>

class QLabel;
class QWidget;

namespace harvelin {

// -1 keeps the window above all others, 0 returns it to normal stacking, any
// other value does nothing. The window is shown, as the stacking change shows
// a hidden window.
void SetTopMost(QWidget& form, int flag);

// The folder of a shell special folder; only 0, the desktop, is known. The
// empty text when there is none.
constexpr int32_t CSIDL_DESKTOP = 0;
std::string GetSpecialFolder(QWidget* owner, int32_t folderId);

// The folder the user picks in "フォルダの選択", or "" when cancelled. The
// picker opens in `startFolder` when given.
std::string BrowseForFolder(QWidget& form, const std::string& startFolder = std::string());

// A name typed as "~" or "~/..." with the home folder in place of the "~";
// any other text as it is ("~user" included).
std::string ExpandHome(const std::string& text);

// Where a file dialog for the name in a box opens: the folder the name
// names (`nameIsFolder`) or the folder holding it, when that folder exists and
// the name is an absolute path (after ExpandHome); else the desktop folder.
std::string DialogStartFolder(const std::string& name, bool nameIsFolder);

// Draws icon `index` of the .ico file at `path` into the picture's persistent
// image with its top-left corner at (x, y): size 0 the large (32 pixel) image,
// 1 the small (16 pixel) one. A missing file, an index beyond the file's icons
// or another size draws nothing.
void DrawFileIcon(QLabel& picture, const std::string& path, int32_t index, int32_t size, int32_t x,
                  int32_t y);

}  // namespace harvelin
