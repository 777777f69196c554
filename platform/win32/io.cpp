// ReadFile, WriteFile and GetOverlappedResult for every kind of I/O object. Every
// operation completes before the call returns; an overlapped record given with it is
// filled in and its event set, so callers that wait for completion find it done.
#include <cerrno>

#include "platform/win32/io_object.h"
#include "platform/win32/regular_file.h"

namespace {

constexpr ULONG_PTR STATUS_SUCCESS = 0;

void BeginOverlapped(LPOVERLAPPED overlapped) {
    if (overlapped != nullptr && overlapped->hEvent != nullptr) {
        ResetEvent(overlapped->hEvent);
    }
}

void CompleteOverlapped(LPOVERLAPPED overlapped, bool succeeded, DWORD done) {
    if (overlapped == nullptr) {
        return;
    }
    overlapped->Internal = succeeded ? STATUS_SUCCESS : GetLastError();
    overlapped->InternalHigh = done;
    if (overlapped->hEvent != nullptr) {
        SetEvent(overlapped->hEvent);
    }
}

} // namespace

namespace win32 {

DWORD ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace win32

namespace {

// Reads and writes complete at once: the overlapped record is filled as a finished
// operation, so a caller's wait on its event returns straight away.
template <typename Transfer>
BOOL RunTransfer(HANDLE file, LPDWORD bytesDone, LPOVERLAPPED overlapped, Transfer transfer) {
    auto object = win32::LookupHandle<win32::IoObject>(file);
    if (object == nullptr) {
        return FALSE;
    }
    BeginOverlapped(overlapped);
    DWORD done = 0;
    const bool succeeded = transfer(*object, done);
    if (bytesDone != nullptr) {
        *bytesDone = done;
    }
    CompleteOverlapped(overlapped, succeeded, done);
    return succeeded ? TRUE : FALSE;
}

} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    return RunTransfer(file, bytesRead, overlapped, [&](win32::IoObject& object, DWORD& done) {
        // On a file, an overlapped record says where to read.
        if (auto* regular = dynamic_cast<win32::RegularFile*>(&object); regular && overlapped) {
            const unsigned long long offset =
                static_cast<unsigned long long>(overlapped->OffsetHigh) << 32 | overlapped->Offset;
            return regular->ReadAt(buffer, bytesToRead, offset, done);
        }
        return object.Read(buffer, bytesToRead, done);
    });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    return RunTransfer(file, bytesWritten, overlapped, [&](win32::IoObject& object, DWORD& done) {
        return object.Write(buffer, bytesToWrite, done);
    });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL) {
    if (win32::LookupHandle<win32::IoObject>(file) == nullptr) {
        return FALSE;
    }
    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != STATUS_SUCCESS) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}
