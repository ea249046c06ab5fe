#include "core/fd_input.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/ready_wait.h"

namespace orv {

FdInputBuf::int_type FdInputBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  readable_soon(m_fd);
  for (;;) {
    const ssize_t n = ::read(m_fd, m_buf.data(), m_buf.size());
    if (n > 0) {
      setg(m_buf.data(), m_buf.data(), m_buf.data() + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR) continue;
    // The stream turns this into badbit; errno stays for the caller's text.
    const int err = errno;
    throw std::system_error(err, std::generic_category(), "read");
  }
}

}  // namespace orv
