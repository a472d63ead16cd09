// Which names of a tree would not reach every player's disk as they are written: the rules of
// Windows file names, and the downloader's own, checked before anything is packed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qlmrdl::pack {

struct NameProblem {
  std::string path;    // as the tar holds it, a folder with "/" at the end
  std::string reason;  // all of the path's reasons, "; " between them
  // The downloader refuses or changes the name on every platform, not only on Windows.
  bool everywhere = false;
};

// `paths` are entry names as the tar holds them: "/" between pieces and at the end of a folder.
// Each piece is judged once, at the shortest path that ends in it, so a folder's bad name is
// not told again for everything in it. Sorted by path.
std::vector<NameProblem> FindUnportableNames(const std::vector<std::string>& paths);

// One line a problem ("  PATH: REASON"), the first `shown` of them, then how many more.
std::string NameProblemLines(const std::vector<NameProblem>& problems, size_t shown = 50);

}  // namespace qlmrdl::pack
