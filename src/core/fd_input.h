// An input stream buffer over a file descriptor, without the C library's
// buffering, that waits for input as ready_wait.h says before it sleeps in
// read(2).
#pragma once

#include <streambuf>
#include <vector>

namespace orv {

class FdInputBuf : public std::streambuf {
 public:
  explicit FdInputBuf(int fd, size_t size = 64 * 1024) : m_fd(fd), m_buf(size) {}

 protected:
  int_type underflow() override;

 private:
  int m_fd;
  std::vector<char> m_buf;
};

}  // namespace orv
