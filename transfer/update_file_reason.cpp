#include "transfer/update_file_reason.h"

namespace {

const char* const KIND_NAMES[KIND_COUNT] = {"firmware", "voice", "database", "radar", "wifi"};

} // namespace

std::string RefusalReason(int kind, UpdateFileVerdict verdict, const UpdateImage& image) {
    switch (verdict) {
    case UpdateFileVerdict::Loaded:
        break;
    case UpdateFileVerdict::CannotRead:
        return "the file cannot be read";
    case UpdateFileVerdict::NotCorrect:
        return "no update header: the file is shorter than 1024 bytes or its magic is not "
               "\"DUZED\"";
    case UpdateFileVerdict::BodyTooShort:
        return "the file holds fewer body bytes than its header's length";
    case UpdateFileVerdict::Empty:
        return kind == KIND_WIFI ? "the file is empty"
                                 : "the header announces a body of length 0: nothing to send";
    }
    if (!TypeMatchesKind(kind, image.type)) {
        return "type " + std::to_string(image.type) + " does not match the " + KIND_NAMES[kind] +
               " kind (needs " + (kind == KIND_FIRMWARE ? "1" : "2") + ")";
    }
    return {};
}
