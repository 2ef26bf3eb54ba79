/*
 * Tells what rights the process has over a directory and moves the process to another account. A
 * directory is judged through one open descriptor: owner, group and mode come from fstat and the
 * access ACL from the same directory reopened, so a rename in between cannot mix two directories.
 * The account change sets the supplementary groups, then the group ids, then the user ids, and
 * reads them back before it reports success.
 */
#include "platform/posix_privilege.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/directory_access.h"
#include "platform/posix_descriptors.h"

namespace vordale {

using posix::reason_of;

namespace {

// The access ACL of the directory open on `dir` (any descriptor of it, O_PATH too):
// empty when it has none (or the file system keeps none); false with `error` set
// when it could not be read. Asked of the very directory, opened again through the
// descriptor (a directory's open never blocks).
bool read_access_acl(int dir, std::vector<uint8_t>& acl, int& error) {
  // fgetxattr refuses an O_PATH descriptor with EBADF, hence the reopening; this needs read
  // permission on the directory itself, and without it the answer is EACCES.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  bool read = false;
  // The ACL can grow between the size query and the read, which then gives ERANGE; after four such
  // rounds the function fails with that error.
  for (int attempt = 0; attempt < 4 && !read; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) {
        acl.clear();
        read = true;
        break;
      }
      error = errno;
      break;
    }
    acl.resize(static_cast<size_t>(size));
    const ssize_t got =
        ::fgetxattr(fd, "system.posix_acl_access", acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<size_t>(got));
      read = true;
    } else if (errno != ERANGE) {
      error = errno;
      break;
    } else {
      error = ERANGE;
    }
  }
  ::close(fd);
  return read;
}

Status id_failure(Owner owner, const char* call, int error) {
  return Status::failed("uid " + std::to_string(owner),
                        std::string(call) + ": " + reason_of(error));
}

// The user database's entry for `owner`: its name and group, when it has one.
bool account_entry(Owner owner, std::string& name, gid_t& gid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) {
    return false;
  }
  name = found->pw_name;
  gid = found->pw_gid;
  return true;
}

}  // namespace

std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (size_t{1} << 20)) {
      return ".";
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<DirectoryStanding> directory_standing(int dir, const std::string& path) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) {
    return Status::failed(path, reason_of(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Status::failed(path, reason_of(ENOTDIR));
  }
  // Where an ACL has a mask, the mode's group bits show that mask and not the owning group's
  // rights, so the mode alone cannot settle who may write.
  std::vector<uint8_t> acl;
  int error = 0;
  if (!read_access_acl(dir, acl, error)) {
    return Status::failed(path, reason_of(error));
  }
  return DirectoryStanding{
      .path = path,
      .owner = st.st_uid,
      .group = st.st_gid,
      .others_may_write = others_may_write(st.st_mode, st.st_gid, acl)};
}

bool PosixPrivileges::administrator() const {
  return ::geteuid() == 0;
}

Result<DirectoryStanding> PosixPrivileges::working_directory() {
  const int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string path = current_directory();
  if (dir < 0) {
    return Status::failed(path, reason_of(errno));
  }
  Result<DirectoryStanding> standing = directory_standing(dir, path);
  ::close(dir);
  return standing;
}

Status PosixPrivileges::become(Owner owner, uint32_t group) {
  std::string name;
  // The caller's group counts only for a uid without an entry; otherwise account_entry replaces it
  // with the entry's.
  gid_t gid = group;
  std::vector<gid_t> groups;
  if (account_entry(owner, name, gid)) {
    int count = 32;
    for (;;) {
      groups.resize(static_cast<size_t>(count));
      const int asked = count;
      // count goes in as the capacity and comes out as the number of groups: with 40 groups the
      // first call fails at 32 and sets 40, and the second fits.
      if (::getgrouplist(name.c_str(), gid, groups.data(), &count) >= 0) {
        groups.resize(static_cast<size_t>(count));
        break;
      }
      if (count <= asked) {
        count = asked * 2;
      }
      if (count > 65536) {
        return id_failure(owner, "getgrouplist", E2BIG);
      }
    }
  } else {
    groups = {gid};
  }
  // Groups come before the user id, because leaving uid 0 drops the right to change them. A
  // failure further down undoes nothing, so the process may be left partly changed.
  if (::setgroups(groups.size(), groups.data()) != 0) {
    return id_failure(owner, "setgroups", errno);
  }
  if (::setresgid(gid, gid, gid) != 0) {
    return id_failure(owner, "setresgid", errno);
  }
  // The saved uid is set too, otherwise the process could switch back to it.
  if (::setresuid(owner, owner, owner) != 0) {
    return id_failure(owner, "setresuid", errno);
  }
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != owner || euid != owner ||
      suid != owner) {
    return id_failure(owner, "getresuid", EPERM);
  }
  if (::getresgid(&rgid, &egid, &sgid) != 0 || rgid != gid || egid != gid ||
      sgid != gid) {
    return id_failure(owner, "getresgid", EPERM);
  }
  const int held = ::getgroups(0, nullptr);
  std::vector<gid_t> now(static_cast<size_t>(held > 0 ? held : 0));
  if (held < 0 || ::getgroups(held, now.data()) != held) {
    return id_failure(owner, "getgroups", errno != 0 ? errno : EPERM);
  }
  // Sorting makes the order irrelevant and lets unique drop repeats, which it finds only side by
  // side: {100, 4, 100} and {4, 100} both become {4, 100}.
  std::sort(now.begin(), now.end());
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  if (now != groups) {
    return id_failure(owner, "getgroups", EPERM);
  }
  return Status::done();
}

}  // namespace vordale
