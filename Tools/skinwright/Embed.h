#pragma once
// The build step: the resource archive of Resources/ appended to a freshly linked program.

#include <string>
#include <vector>

#include "Platform/Resources.h"

// Parses a string-table source: one entry a line, `ID "TEXT"`, with the escapes \n (line
// feed), \t, \" and \\ inside the quotes; blank lines and lines starting with "#" are skipped.
// Raises ToolError naming the file and line for anything else.
std::vector<Platform::Resource> ParseStringTable(const std::string& text, const std::string& file);

// Builds the archive that a resource manifest describes. Manifest lines (paths relative to
// the manifest's folder; KEY is a decimal id or a name):
//   strings FILE              the string table
//   rcdata KEY FILE           an RT_RCDATA entry with the file's bytes
//   pack-image KEY ID FILE    image ID of the image pack stored as RT_RCDATA KEY; the first
//                             image of a pack lies at position 0
// `extras` are further RT_RCDATA entries given as KEY=FILE. Raises ToolError.
Platform::ResourceArchive BuildArchiveFromManifest(const std::string& manifestPath,
                                                   const std::vector<std::string>& extras);

// A KEY as a resource name: digits only give an id, anything else a name.
Platform::ResourceName ParseResourceKey(const std::string& key);
