/*
 * Decides, for a whole batch at once and before any input is read, where each input's converted
 * picture goes and why an input cannot be written. PlanOutputs picks one of three cases. With no
 * -o, each output goes beside its input, named by OutputPath. With one input and a -o that is not
 * a folder, -o is used as it is. With several inputs, or a -o that names or is a folder, outputs
 * go into that folder, which is made first if needed. Each planned output is then tested against a
 * terminal on standard output, earlier outputs, the inputs themselves and TargetProblem, and the
 * first problem found becomes that input's reason.
 */
#include "tools/qg3/outputs.h"

#include <algorithm>
#include <optional>
#include <set>

#include "tools/qg3/files.h"

namespace {

#ifdef _WIN32
// On Windows a drive colon also ends a folder path, so "C:" counts as naming a folder.
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif

} // namespace

bool NamesFolder(const std::string& path)
{
    return !path.empty() && std::string(kSeparators).find(path.back()) != std::string::npos;
}

bool EndsWith(const std::string& text, const char* end)
{
    std::string tail(end);
    if (text.size() < tail.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        // Only ASCII capitals are folded, so `end` must already be lower case: EndsWith("A.PNG",
        // ".png") is true, EndsWith("a.png", ".PNG") is false.
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) {
            return false;
        }
    }
    return true;
}

Plan PlanOutputs(const std::vector<std::string>& files, const std::string& output, bool replace,
                 const std::string& extension)
{
    Plan plan{std::vector<std::string>(files.size()), std::vector<std::string>(files.size())};
    // A single input with a plain -o path that is no existing folder writes straight to that path;
    // "-" means standard output and is never taken as a folder.
    bool intoFolder = !output.empty() && output != "-" &&
                      (files.size() > 1 || NamesFolder(output) || IsFolder(output));
    if (intoFolder && !IsFolder(output)) {
        const std::string problem = MakeFolders(output);
        if (!problem.empty()) {
            // Without the folder no input can be written, so every input gets the same reason and
            // all outputs stay empty.
            std::fill(plan.reasons.begin(), plan.reasons.end(), problem);
            return plan;
        }
    }
    // Inputs are compared by what IdentifyFile returns, not by their paths; an output with no id
    // is never matched against them.
    std::vector<std::optional<FileId>> inputs;
    for (const auto& file : files) {
        inputs.push_back(IdentifyFile(file));
    }
    std::set<std::string> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string& out = plan.outputs[i];
        std::string& reason = plan.reasons[i];
        if (output.empty()) {
            out = files[i] == "-" ? "-" : OutputPath(files[i], "", extension);
        } else if (!intoFolder) {
            out = output;
        } else if (files[i] == "-") {
            reason = "standard input has no name to give its output in " + output;
            continue;
        } else {
            out = OutputPath(files[i], output, extension);
        }
        std::optional<FileId> target = IdentifyFile(out);
        if (out == "-" && StdoutIsTerminal()) {
            reason = "not writing a picture to a terminal (redirect it, or name a file with -o)";
        } else if (out != "-" && !taken.insert(out).second) {
            reason = "its output " + out + " is an earlier file's output too";
        } else if (target && std::find(inputs.begin(), inputs.end(), target) != inputs.end()) {
            reason = "its output " + out + " is an input";
        } else {
            reason = TargetProblem(out, replace);
        }
    }
    return plan;
}

std::string OutputPath(const std::string& input, const std::string& folder,
                       const std::string& extension)
{
    std::size_t slash = input.find_last_of(kSeparators);
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = input.substr(nameStart);
    std::size_t dot = name.find_last_of('.');
    // dot > 0 keeps a leading-dot name whole: ".profile" gets the extension appended, while
    // "photo.jpg" loses ".jpg" first.
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    if (folder.empty()) {
        return input.substr(0, nameStart) + name + extension;
    }
    // A separator is added only when the folder lacks one: with extension ".png", both "out" and
    // "out/" give "out/photo.png".
    bool separated = std::string(kSeparators).find(folder.back()) != std::string::npos;
    return folder + (separated ? "" : "/") + name + extension;
}

