#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

namespace QuorKitPrivate {

namespace {

// The function symbols of one ELF file, read from its own bytes. The file is outside input: every
// offset is checked against the file's size.
class ElfSymbols final {
 public:
  explicit ElfSymbols(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

}  // namespace

std::string symbolicateCrashReport(const std::string& contents) {
  static const std::regex frame(R"(^(\d+)\s+(/\S*)\+0x([0-9a-f]+)\s+0x[0-9a-f]+$)");
  std::map<std::string, std::unique_ptr<ElfSymbols>> modules;
  std::istringstream in(contents);
  std::string out;
  std::string line;
  bool inBacktrace = false;
  while (std::getline(in, line)) {
    out += line;
    if (line == "Backtrace:") inBacktrace = true;
    if (line.empty()) inBacktrace = false;
    std::smatch match;
    if (inBacktrace && std::regex_match(line, match, frame)) {
      auto& module = modules[match[2]];
      if (!module) module = std::make_unique<ElfSymbols>(match[2]);
      std::uint64_t offset = std::stoull(match[3], nullptr, 16);
      // Beyond the first frame the address is a return address: the call is the byte before.
      const bool isReturnAddress = match[1] != "0" && offset > 0;
      if (auto found = module->lookup(offset - (isReturnAddress ? 1 : 0))) {
        std::ostringstream symbol;
        symbol << "  " << demangle(found->first) << " + " << (found->second + isReturnAddress);
        out += symbol.str();
      }
    }
    if (!in.eof()) out += '\n';
  }
  return out;
}

}  // namespace QuorKitPrivate
