// Windows side of file handling: every path goes to the wide (UTF-16)
// functions, so that the file named is the file opened whatever the ANSI
// code page; text mode writes CR LF; access follows the folder's rules, as
// for any file the user creates; identity is the volume and file index.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform_file.h"

namespace {

std::optional<FileIdentity> identityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) return std::nullopt;
  return FileIdentity{FileIdentity::Kind::stored, information.dwVolumeSerialNumber,
                      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

HANDLE handleOf(std::FILE& file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(&file))); }

// Names that reach no file; set before the command line is read.
std::vector<std::string>& unspellableNames() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void markUnspellableName(const std::string& name) { unspellableNames().push_back(name); }

// An unspellable name becomes the empty path, which every open refuses.
std::filesystem::path nativePath(const std::string& path) {
  if (path.empty()) return {};
  const std::vector<std::string>& unspellable = unspellableNames();
  if (std::find(unspellable.begin(), unspellable.end(), path) != unspellable.end()) return {};
  const int size = static_cast<int>(path.size());
  const int wideSize = MultiByteToWideChar(CP_UTF8, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), size, wide.data(), wideSize);
  return wide;
}

std::FILE* openBinaryFile(const std::string& path) { return _wfopen(nativePath(path).c_str(), L"rb"); }

std::FILE* openRegularFile(const std::string& path) {
  // A pipe's name is opened without waiting here; only a disk file is kept.
  std::FILE* file = openBinaryFile(path);
  if (file != nullptr && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
    std::fclose(file);
    file = nullptr;
  }
  return file;
}

const char* const kNullDevicePath = "NUL";

namespace {

// A stream in text mode over `handle`, which it then owns; null when none
// can be made, the handle closed.
std::FILE* textStreamOf(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_TEXT);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "w");
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace

// The file system compares names its own way (case, short names, "\\?\"):
// a file created new is known for new by the system, not by its spelling.
std::FILE* openTextFileForWriting(const std::string& path, bool /*ownerOnly*/, bool keepContents, bool& created) {
  created = false;
  const std::filesystem::path name = nativePath(path);
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE handle =
      CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    std::FILE* file = textStreamOf(handle);
    created = file != nullptr;
    return file;
  }
  // A file there (or a device, which CREATE_NEW may refuse) is opened as
  // it is, its bytes kept for emptyFile when asked.
  if (!keepContents) return _wfopen(name.c_str(), L"w");
  const HANDLE existing =
      CreateFileW(name.c_str(), GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return existing != INVALID_HANDLE_VALUE ? textStreamOf(existing) : nullptr;
}

bool emptyFile(std::FILE& file) {
  const HANDLE handle = handleOf(file);
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  if (GetFileSizeEx(handle, &size) != 0 && size.QuadPart == 0) return true;
  const LARGE_INTEGER start{};
  return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle) != 0;
}

bool restrictToOwner(std::FILE&) { return true; }

void lockStreamForGood(std::FILE& file) { _lock_file(&file); }

// The handle was opened with delete access: the file goes when it closes.
void removeCreatedFile(const std::string& /*path*/, std::FILE* file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handleOf(*file), FileDispositionInfo, &disposition, sizeof disposition);
  std::fclose(file);
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  // No access asked, so that any file, a folder or a device, can be asked
  // for its identity without being opened for use.
  const HANDLE handle = CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = identityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<FileIdentity> identityOfOpenFile(std::FILE& file) { return identityOfHandle(handleOf(file)); }

std::optional<FileIdentity> identityOfStandardOutput() { return identityOfHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::optional<FileIdentity> identityOfStandardError() { return identityOfHandle(GetStdHandle(STD_ERROR_HANDLE)); }

OthersAccess othersAccessTo(std::FILE&) { return OthersAccess::none; }

bool isFileOrPipe(std::FILE& file) {
  const DWORD type = GetFileType(handleOf(file));
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

std::optional<FileStamp> regularFileStamp(std::FILE& file) {
  const HANDLE handle = handleOf(file);
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) == 0) {
    return std::nullopt;
  }
  const FILETIME& written = information.ftLastWriteTime;
  return FileStamp{.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
                   .modified = (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime};
}

std::optional<std::uint64_t> streamOffset(std::FILE& file) {
  const __int64 offset = _ftelli64(&file);
  if (offset < 0) return std::nullopt;
  return static_cast<std::uint64_t>(offset);
}

// Reads on one handle are taken one at a time by the system, so each
// reader opens the file anew, with a position of its own.
PositionalReader::PositionalReader(std::FILE& file, bool) : owned_(true) {
  HANDLE handle = ReOpenFile(handleOf(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    handle = handleOf(file);
    owned_ = false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

// Windows has no read that fails rather than wait for the disk: reads wait.
void PositionalReader::whenNotCached(std::function<void(std::uint64_t)>) {}

std::optional<bool> PositionalReader::cachedAt(std::uint64_t, std::size_t) { return std::nullopt; }

std::optional<bool> PositionalReader::fetchAt(std::uint64_t, std::size_t) { return std::nullopt; }

PositionalReader::~PositionalReader() {
  if (owned_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<std::size_t> PositionalReader::readAt(std::uint64_t offset, char* into, std::size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(handle_), into, asked, &got, &at) != 0) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  return std::nullopt;
}
