/*
 * Turns a path and an update kind into a text report and an accepted flag. A kind is an index into
 * UPDATE_KINDS, found from an option name or from the file's extension, and the caller must have
 * one before asking for an inspection. The inspection loads the file through LoadUpdateFile,
 * describes what the image holds, and lets RefusalReason decide the final verdict line.
 */
#include "image_info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "transfer/update_file_reason.h"

namespace fwimage {
namespace {

std::string Lowered(std::string text) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 0x7F can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Results are cut at 511 characters. The arguments go straight to snprintf, so a std::string must
// be passed as c_str().
std::string Format(const char* format, auto... args) {
    char line[512];
    std::snprintf(line, sizeof(line), format, args...);
    return line;
}

std::string MagicText(const UpdateImage& image) {
    std::string magic;
    // Stops at six characters, at the end of a short file or at the first zero byte, so "DUZED"
    // followed by zero gives five characters and "DUZED1" all six.
    for (std::size_t i = 0; i < 6 && i < image.bytes.size() && image.bytes[i] != 0; ++i) {
        const unsigned char c = image.bytes[i];
        magic += std::isprint(c) ? static_cast<char>(c) : '?';
    }
    return magic;
}

// The mode and the letter of its opening command: mode 1 ("d").
std::string ModeText(TransferMode mode) {
    return Format("mode %d (\"%c\")", static_cast<int>(mode),
                  static_cast<char>(TRANSFER_MODES[mode].openingCommand[0]));
}

std::string TransferDescription(int kind, const UpdateImage& image) {
    // For firmware the header's address picks the mode: 0 means the whole area, while 0x10000
    // means from there to the end.
    if (UPDATE_KINDS[kind].mode != MODE_DATA_RANGE) {
        if (image.address == 0) {
            return "transfer: " + ModeText(MODE_FIRMWARE_WHOLE) +
                   ": the whole device area, block size x block count bytes\n";
        }
        return "transfer: " + ModeText(MODE_FIRMWARE_FROM_ADDRESS) +
               Format(": the device area from 0x%X to its end\n", image.address);
    }
    return "transfer: " + ModeText(MODE_DATA_RANGE) +
           Format(": range record address 0x%X, count = %u rounded up to the device's block "
                  "size%s\n",
                  image.address, image.length,
                  kind == KIND_WIFI ? " (4096 for WiFi settings: 0x7FC000, 4096)" : "");
}

} // namespace

// The name must match exactly, letter case included, unlike an extension.
std::optional<int> KindFromName(const std::string& name) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (name == UPDATE_KINDS[kind].option) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<int> KindFromExtension(const std::string& path) {
    // In any letter case, as the picker shows files.
    const std::string extension = Lowered(std::filesystem::path(path).extension().string());
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        // "*.EFM": ".efm"
        if (extension == Lowered(AsciiText(UPDATE_KINDS[kind].wildcard + 1))) {
            return kind;
        }
    }
    return std::nullopt;
}

ImageReport InspectUpdateFile(const std::string& path, int kind) {
    ImageReport report;
    UpdateImage image;
    const UpdateFileVerdict verdict = LoadUpdateFile(kind, CString::FromPathBytes(path), image);
    report.text = Format("file: %s\nkind: %s\n", path.c_str(), UPDATE_KINDS[kind].option);
    // Nothing was read, so there are no header fields to describe and the report ends with the
    // reason.
    if (verdict == UpdateFileVerdict::CannotRead) {
        report.text += "verdict: refused: " + RefusalReason(kind, verdict, image) + "\n";
        return report;
    }
    if (!UPDATE_KINDS[kind].headed) {
        report.text += Format("header: none (WiFi settings): type %u, address 0x%X, length %u\n",
                              image.type, image.address, image.length);
    } else if (image.bytes.size() >= UPDATE_HEADER_SIZE) {
        report.text += Format("magic: \"%s\"\ntype: %u\naddress: 0x%X\nlength: %u\n",
                              MagicText(image).c_str(), image.type, image.address, image.length);
    } else {
        report.text += Format("header: missing (the file has %zu bytes)\n", image.bytes.size());
    }
    // An image judged not correct gets no body or transfer lines, since its header fields are no
    // basis for describing a transfer.
    if (verdict != UpdateFileVerdict::NotCorrect) {
        report.text +=
            Format("body: %u of %u bytes present\n", image.BodyBytesPresent(), image.length);
        report.text += TransferDescription(kind, image);
    }

    // An empty reason is what makes a file accepted, so the flag and the printed verdict cannot
    // disagree.
    const std::string reason = RefusalReason(kind, verdict, image);
    report.accepted = reason.empty();
    report.text += report.accepted ? "verdict: accepted\n" : "verdict: refused: " + reason + "\n";
    return report;
}

} // namespace fwimage
