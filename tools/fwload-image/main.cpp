// fwload-image: inspects update files the way the updater reads them, makes headed
// update files, and writes the manifest of a set of them for signing.
//   fwload-image info FILE [--kind firmware|voice|database|radar|wifi]
//   fwload-image make --type T --address A [--length L] BODY OUT
//   fwload-image set --name N --version V --model M [--model M ...] FILE ...
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_info.h"
#include "set_manifest.h"
#include "transfer/update_kinds.h"
#include "update_file_builder.h"

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

// The kinds' names, joined: "firmware|voice|...", or "firmware, voice, ... or wifi".
std::string KindNames(const char* separator, const char* last) {
    std::string names;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        names += kind == 0 ? "" : kind + 1 == KIND_COUNT ? last : separator;
        names += UPDATE_KINDS[kind].option;
    }
    return names;
}

int Usage() {
    const std::string usage = "usage:\n"
                              "  fwload-image info FILE [--kind " +
                              KindNames("|", "|") +
                              "]\n"
                              "  fwload-image make --type T --address A [--length L] BODY OUT\n"
                              "  fwload-image set --name N --version V --model M [--model M ...] "
                              "FILE ...\n"
                              "Numbers may be decimal or 0x-prefixed hexadecimal.\n"
                              "set writes a set's manifest to standard output: run it in\n"
                              "the folder the manifest goes to, then sign the manifest:\n"
                              "  minisign -S -m SET.json -t \"N V\"\n";
    std::fputs(usage.c_str(), stderr);
    return EXIT_USAGE;
}

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc{} || next != end) {
        return std::nullopt;
    }
    return value;
}

int RunInfo(const std::vector<std::string_view>& args) {
    std::string file;
    std::optional<std::string> kindName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--kind" && i + 1 < args.size()) {
            kindName = std::string(args[++i]);
        } else if (file.empty() && !args[i].starts_with("--")) {
            file = std::string(args[i]);
        } else {
            return Usage();
        }
    }
    if (file.empty()) {
        return Usage();
    }
    std::optional<int> kind =
        kindName ? fwimage::KindFromName(*kindName) : fwimage::KindFromExtension(file);
    if (!kind) {
        const std::string why = kindName ? "unknown kind (" + KindNames(", ", " or ") + ")"
                                         : "cannot tell the kind from the file name: give --kind";
        std::fprintf(stderr, "fwload-image: %s\n", why.c_str());
        return EXIT_USAGE;
    }
    const fwimage::ImageReport report = fwimage::InspectUpdateFile(file, *kind);
    std::fputs(report.text.c_str(), stdout);
    return report.accepted ? 0 : EXIT_REFUSED;
}

int RunMake(const std::vector<std::string_view>& args) {
    std::optional<std::uint32_t> type, address, length;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto value = [&]() { return i + 1 < args.size() ? ParseNumber(args[++i]) : std::nullopt; };
        if (args[i] == "--type") {
            type = value();
            if (!type || *type > 0xFF) {
                return Usage();
            }
        } else if (args[i] == "--address") {
            if (!(address = value())) {
                return Usage();
            }
        } else if (args[i] == "--length") {
            if (!(length = value())) {
                return Usage();
            }
        } else if (!args[i].starts_with("--")) {
            paths.emplace_back(args[i]);
        } else {
            return Usage();
        }
    }
    if (!type || !address || paths.size() != 2) {
        return Usage();
    }
    std::vector<std::uint8_t> body;
    if (!fwimage::ReadFileBytes(paths[0], body)) {
        std::fprintf(stderr, "fwload-image: cannot read %s\n", paths[0].c_str());
        return EXIT_REFUSED;
    }
    fwimage::HeaderFields fields;
    fields.type = static_cast<std::uint8_t>(*type);
    fields.address = *address;
    fields.length = length ? *length : static_cast<std::uint32_t>(body.size());
    if (fields.length == 0) {
        std::fprintf(stderr, "fwload-image: the header would announce a body of length 0; the "
                             "updater refuses such a file, so none was written\n");
        return EXIT_REFUSED;
    }
    if (!fwimage::WriteFileBytes(paths[1], fwimage::BuildUpdateFile(fields, body))) {
        std::fprintf(stderr, "fwload-image: cannot write %s\n", paths[1].c_str());
        return EXIT_REFUSED;
    }
    if (fields.length > body.size()) {
        std::fprintf(stderr,
                     "fwload-image: warning: the length %u is larger than the body (%zu bytes); "
                     "the updater will refuse this file\n",
                     fields.length, body.size());
    }
    return 0;
}

int RunSet(const std::vector<std::string_view>& args) {
    fwimage::SetRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool valued = i + 1 < args.size();
        if (args[i] == "--name" && valued) {
            request.name = std::string(args[++i]);
        } else if (args[i] == "--version" && valued) {
            request.version = std::string(args[++i]);
        } else if (args[i] == "--model" && valued) {
            request.models.emplace_back(args[++i]);
        } else if (!args[i].starts_with("--")) {
            request.files.emplace_back(args[i]);
        } else {
            return Usage();
        }
    }
    if (request.name.empty() || request.version.empty() || request.models.empty() ||
        request.files.empty()) {
        return Usage();
    }
    const fwimage::SetOutcome outcome = fwimage::MakeSetManifest(request);
    if (outcome.status != 0) {
        std::fprintf(stderr, "fwload-image: %s; no manifest was written\n", outcome.error.c_str());
        return outcome.status;
    }
    if (std::fputs(outcome.manifest.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("fwload-image: cannot write the manifest to standard output\n", stderr);
        return EXIT_REFUSED;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string_view command = argv[1];
    std::vector<std::string_view> args(argv + 2, argv + argc);
    if (command == "info") {
        return RunInfo(args);
    }
    if (command == "make") {
        return RunMake(args);
    }
    if (command == "set") {
        return RunSet(args);
    }
    return Usage();
}
