/*
 * Reads an ELF file's header and program header table with plain file reads and compares the
 * ranges they claim with the file's real size. CheckElfImage() opens the file and gets its size,
 * then Check() tests one thing after another and stops at the first failure with a message. The
 * order matters: each step relies on fields that the earlier ones have accepted. Nothing is mapped
 * or run.
 */
#include "elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hostsim {
namespace {

// Program headers beyond this are no module's; the loader would refuse them anyway.
constexpr std::uint64_t kMaxProgramHeaders = 4096;

// Fills the whole buffer or fails. pread may return fewer bytes than asked, so it continues from
// where it stopped; an interrupted call is retried, and end of file counts as failure.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// `offset` + `size` <= `fileSize`, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  // Subtracting avoids a sum that could wrap. With a file of 100 bytes, offset 90 and size 20 fail
  // because only 10 bytes remain.
  return offset <= fileSize && size <= fileSize - offset;
}

bool Check(int fd, std::uint64_t fileSize, std::string& error) {
  Elf64_Ehdr h;
  // Only the magic bytes are read first, so a short file of another kind is called "not an ELF
  // file", while one that starts like ELF is called truncated below.
  if (fileSize < SELFMAG || !ReadAt(fd, h.e_ident, SELFMAG, 0) ||
      std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
    error = "not an ELF file";
    return false;
  }
  if (fileSize < sizeof h || !ReadAt(fd, &h, sizeof h, 0)) {
    error = "truncated: the file has " + Bytes(fileSize) + ", less than an ELF header";
    return false;
  }
  if (h.e_ident[EI_CLASS] != ELFCLASS64) {
    error = "not a 64-bit ELF file";
    return false;
  }
  const unsigned char ownOrder =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      ELFDATA2LSB;
#else
      ELFDATA2MSB;
#endif
  if (h.e_ident[EI_DATA] != ownOrder) {
    error = "an ELF file of the other byte order";
    return false;
  }
  if (h.e_phnum == 0) {
    error = "no program headers";
    return false;
  }
  // The table is read straight into an array of Elf64_Phdr, so its entries must have exactly that
  // size.
  if (h.e_phentsize != sizeof(Elf64_Phdr)) {
    error = "program header entries of " + Bytes(h.e_phentsize) + ", expected " +
            Bytes(sizeof(Elf64_Phdr));
    return false;
  }
  if (h.e_phnum > kMaxProgramHeaders) {
    error = std::to_string(h.e_phnum) + " program headers, more than a module has";
    return false;
  }
  // Checked against the file before the vector is allocated and read.
  const std::uint64_t tableSize = std::uint64_t{h.e_phnum} * sizeof(Elf64_Phdr);
  if (!Inside(h.e_phoff, tableSize, fileSize)) {
    error = "truncated: program headers end past the file (" + std::to_string(h.e_phnum) +
            " at offset " + std::to_string(h.e_phoff) + ", the file has " + Bytes(fileSize) + ")";
    return false;
  }
  std::vector<Elf64_Phdr> headers(h.e_phnum);
  if (!ReadAt(fd, headers.data(), tableSize, h.e_phoff)) {
    error = "cannot read the program headers";
    return false;
  }
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const Elf64_Phdr& p = headers[i];
    if (p.p_type != PT_LOAD) continue;
    // Uses the size in the file, not in memory: a segment may be larger in memory, where the rest
    // is zero-filled and needs no file bytes.
    if (!Inside(p.p_offset, p.p_filesz, fileSize)) {
      error = "truncated: loadable segment " + std::to_string(i) + " ends past the file (" +
              Bytes(p.p_filesz) + " at offset " + std::to_string(p.p_offset) + ", the file has " +
              Bytes(fileSize) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckElfImage(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0)
    error = std::string("cannot read its size: ") + std::strerror(errno);
  else
    ok = Check(fd, static_cast<std::uint64_t>(st.st_size), error);
  close(fd);
  // Drops any text the caller's string held before, so success leaves it empty.
  if (ok) error.clear();
  return ok;
}

}  // namespace hostsim
