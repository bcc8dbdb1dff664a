// Where each input's output goes, decided for the whole batch before
// anything is read: beside its input, into a folder, or the file -o names.
#pragma once

#include <string>
#include <vector>


// The output of every input, or why it has none: two inputs may not share
// one, none may be an input, and what is there already must be allowed to go.
struct Plan {
    std::vector<std::string> outputs;
    std::vector<std::string> reasons;
};

// The plan for `files`, each output named with `extension` unless `output`
// (-o) names it; makes the folder -o names for several inputs. An existing
// output may go only when `replace` is set.
Plan PlanOutputs(const std::vector<std::string>& files, const std::string& output, bool replace,
                 const std::string& extension);

// Where a picture read from `input` goes by default: the same name with
// `extension` in place of the last one, in `folder` or else beside `input`.
std::string OutputPath(const std::string& input, const std::string& folder,
                       const std::string& extension);

// True when `text` ends with `end` (lower case), whatever the case of its letters.
bool EndsWith(const std::string& text, const char* end);

// True when `path` ends with a separator, so that it can only be a folder.
bool NamesFolder(const std::string& path);
