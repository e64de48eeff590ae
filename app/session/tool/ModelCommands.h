#pragma once
// `lumra model add FOLDER | list | remove NAME`: the local shaping models of
// the models folder, the same store the Shape page adds to and offers from.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace lumra::tool {

// args are the words after "model". Returns the exit status.
int modelCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Tests and other stores: the same on a given models folder.
int modelCommand(const std::vector<std::string>& args, const std::filesystem::path& root, std::ostream& out,
                 std::ostream& err);

}  // namespace lumra::tool
