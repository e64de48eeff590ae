#pragma once
// Keeping dictionary files that could not be decoded: they are moved aside,
// never deleted, to the first free name of "<file>.bad", "<file>.bad-1", ….

#include <filesystem>

namespace lumra::dictionary_files {

bool moveAside(const std::filesystem::path& file);

}  // namespace lumra::dictionary_files
