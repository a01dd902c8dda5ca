/*
 * Joins two views of the kernel on the socket inode: the links under /proc/PID/fd tell which
 * sockets the process holds, and the namespace's tcp and tcp6 tables give state and local address
 * per inode. Only rows that are listening and whose inode the process holds are kept. A process
 * that cannot be read yields no inodes, so no row matches and the result is empty.
 */
#include "testing/net/listening.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace testsupport {
namespace {

constexpr char kListen[] = "0A";

// The socket inodes among the open files of pid.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // For "socket:[12345]" the 8 characters in front and the bracket behind go, leaving "12345".
    // An entry whose link cannot be read, such as a descriptor closed meanwhile, is skipped.
    if (!ec && target.rfind("socket:[", 0) == 0) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

// "0100007F:1F90" → "127.0.0.1:8080"; IPv6 addresses keep the kernel's hex.
std::string Address(const std::string& hex, bool v6) {
  const auto colon = hex.find(':');
  const std::string ip = hex.substr(0, colon);
  const int port = std::stoi(hex.substr(colon + 1), nullptr, 16);
  if (v6) return "[" + ip + "]:" + std::to_string(port);
  // 7F is the lowest byte of 0x0100007F, so 127 comes first below and 1 last.
  const unsigned long v = std::stoul(ip, nullptr, 16);  // little-endian on the machines we run on
  return std::to_string(v & 0xff) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string((v >> 16) & 0xff) +
         "." + std::to_string((v >> 24) & 0xff) + ":" + std::to_string(port);
}

}  // namespace

std::vector<std::string> ListeningAddresses(pid_t pid) {
  const std::set<std::string> inodes = SocketInodes(pid);
  std::vector<std::string> out;
  // The tables of pid's own network namespace, which need not be ours.
  const std::string net = "/proc/" + std::to_string(pid) + "/net/";
  for (const auto& [table, v6] : {std::pair{"tcp", false}, std::pair{"tcp6", true}}) {
    std::ifstream in(net + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == kListen && inodes.count(inode) > 0) out.push_back(Address(local, v6));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
