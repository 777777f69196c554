#include "transfer/update_file_reason.h"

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
        return UPDATE_KINDS[kind].headed
                   ? "the header announces a body of length 0: nothing to send"
                   : "the file is empty";
    }
    if (!TypeMatchesKind(kind, image.type)) {
        return "type " + std::to_string(image.type) + " does not match the " +
               UPDATE_KINDS[kind].option + " kind (needs " +
               std::to_string(UPDATE_KINDS[kind].requiredType) + ")";
    }
    return {};
}
