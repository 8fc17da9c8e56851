#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

namespace QuorKitPrivate {

namespace {

// The function symbols of one ELF file, read from its own bytes. The file is outside input: every
// offset is checked against the file's size.
class ElfSymbols final {
 public:
  explicit ElfSymbols(const std::string& path) {
    // The path comes from the report: a fifo there must not block, a device is not mapped.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      size_ = static_cast<std::size_t>(info.st_size);
      void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) data_ = static_cast<const unsigned char*>(map);
    }
    ::close(fd);
    if (data_) load();
  }
  ~ElfSymbols() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  ElfSymbols(const ElfSymbols&) = delete;
  ElfSymbols& operator=(const ElfSymbols&) = delete;

  // The function holding `fileOffset` and the distance into it.
  std::optional<std::pair<std::string, std::uint64_t>> lookup(std::uint64_t fileOffset) const {
    std::optional<std::uint64_t> address;
    for (const auto& [offset, vaddr, size] : segments_) {
      if (fileOffset >= offset && fileOffset < offset + size) address = fileOffset - offset + vaddr;
    }
    if (!address) return std::nullopt;
    auto it = functions_.upper_bound(*address);
    if (it == functions_.begin()) return std::nullopt;
    --it;
    const auto& [start, entry] = *it;
    if (*address >= start + std::max<std::uint64_t>(entry.second, 1)) return std::nullopt;
    return std::make_pair(entry.first, *address - start);
  }

 private:
  template <class T>
  const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
    if (offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(data_ + offset);
  }

  void load() {
    const auto* header = at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64)
      return;
    if (const auto* phdrs = at<Elf64_Phdr>(header->e_phoff, header->e_phnum)) {
      for (int i = 0; i < header->e_phnum; ++i) {
        if (phdrs[i].p_type == PT_LOAD) {
          segments_.push_back({phdrs[i].p_offset, phdrs[i].p_vaddr, phdrs[i].p_filesz});
        }
      }
    }
    const auto* sections = at<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections) return;
    for (int i = 0; i < header->e_shnum; ++i) {
      const auto& section = sections[i];
      if (section.sh_type != SHT_SYMTAB && section.sh_type != SHT_DYNSYM) continue;
      if (section.sh_link >= header->e_shnum) continue;
      const auto& strings = sections[section.sh_link];
      const auto* symbols = at<Elf64_Sym>(section.sh_offset, section.sh_size / sizeof(Elf64_Sym));
      if (!symbols || strings.sh_offset > size_ || strings.sh_size > size_ - strings.sh_offset)
        continue;
      const char* names = reinterpret_cast<const char*>(data_ + strings.sh_offset);
      for (std::uint64_t k = 0; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
        const auto& symbol = symbols[k];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
        if (symbol.st_name >= strings.sh_size) continue;
        const char* name = names + symbol.st_name;
        const auto length = strnlen(name, strings.sh_size - symbol.st_name);
        functions_.try_emplace(symbol.st_value, std::string(name, length), symbol.st_size);
      }
    }
  }

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> segments_;
  std::map<std::uint64_t, std::pair<std::string, std::uint64_t>> functions_;
};

std::string demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
}

// The handler writes at most 128 frames, each of one module: more in a report is not its work.
constexpr std::size_t kMaxFrames = 256;
constexpr std::size_t kMaxModules = 64;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t';
}
bool isHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

// One frame as the handler writes it: "<n>   /<module>+0x<offset>  0x<address>".
struct Frame {
  std::string_view number;
  std::string_view module;
  std::uint64_t offset = 0;
};

// A single pass over the line; nothing for any other text, an offset that does not fit included.
std::optional<Frame> parseFrame(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isDigit(line[i])) ++i;
  const std::size_t numberEnd = i;
  if (numberEnd == 0 || i == line.size() || !isSpace(line[i])) return std::nullopt;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::size_t tokenStart = i;
  while (i < line.size() && !isSpace(line[i])) ++i;
  const std::string_view token = line.substr(tokenStart, i - tokenStart);
  if (i == line.size()) return std::nullopt;
  while (i < line.size() && isSpace(line[i])) ++i;
  const std::string_view address = line.substr(i);
  if (!address.starts_with("0x") || !isHex(address.substr(2))) return std::nullopt;

  const std::size_t plus = token.rfind("+0x");
  if (token.empty() || token.front() != '/' || plus == std::string_view::npos) return std::nullopt;
  const std::string_view hex = token.substr(plus + 3);
  Frame frame{line.substr(0, numberEnd), token.substr(0, plus)};
  if (!isHex(hex)) return std::nullopt;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), frame.offset, 16);
  if (error != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  return frame;
}

}  // namespace

std::string symbolicateCrashReport(const std::string& contents) {
  std::map<std::string, std::unique_ptr<ElfSymbols>, std::less<>> modules;
  std::string out;
  out.reserve(contents.size());
  std::size_t frames = 0;
  bool inBacktrace = false;
  std::string_view rest(contents);
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    out += line;
    if (line == "Backtrace:") inBacktrace = true;
    if (line.empty()) inBacktrace = false;
    std::optional<Frame> frame;
    if (inBacktrace && frames < kMaxFrames) frame = parseFrame(line);
    if (frame) {
      ++frames;
      auto module = modules.find(frame->module);
      if (module == modules.end() && modules.size() < kMaxModules) {
        module = modules
                     .emplace(std::string(frame->module),
                              std::make_unique<ElfSymbols>(std::string(frame->module)))
                     .first;
      }
      // Beyond the first frame the address is a return address: the call is the byte before.
      const bool isReturnAddress = frame->number != "0" && frame->offset > 0;
      std::optional<std::pair<std::string, std::uint64_t>> found;
      if (module != modules.end()) found = module->second->lookup(frame->offset - isReturnAddress);
      if (found) {
        out +=
            "  " + demangle(found->first) + " + " + std::to_string(found->second + isReturnAddress);
      }
    }
    if (newline != std::string_view::npos) out += '\n';
  }
  return out;
}

}  // namespace QuorKitPrivate
