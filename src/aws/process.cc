/*
 * Runs the configured program and turns what it prints into credentials. The command is split into
 * words and spawned with a pipe for each output stream; one loop then alternates between a
 * non-blocking wait and short polls that read both pipes until the program exits or the deadline
 * passes. Pipes still open after the exit are read until they end or time runs out. Exit status is
 * judged first, then the output size, and only then is standard output parsed.
 */
#include "aws/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "aws/json_credentials.h"
#include "aws/profile.h"
#include "charset/decode.h"
#include "unicode/unicode.h"

extern char** environ;

namespace tessmar::aws::process {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStderrQuoted = 512;
// Enough for the quoted prefix and the character that ends past it.
constexpr std::size_t kStderrKept = kStderrQuoted + 4;

Error invalid(std::string message) { return err::Io{IoError::with_message(IoKind::InvalidData, std::move(message))}; }

std::string os_text(int error) { return IoError::from_errno(error).display(); }

// Owns one descriptor and closes it once; copying is deleted because two owners would close the
// same number. A value of -1 means there is none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Overwrites the number without closing the old one, so it must be called only while the object
  // is empty.
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    *read_end.out() = fds[0];
    *write_end.out() = fds[1];
    return true;
  }
};

// One pipe read into a buffer of at most `keep` bytes; the rest is drained.
struct Drain {
  // Borrowed from the pipe in the caller, which must outlive this object.
  Fd* fd;
  std::string bytes;
  std::size_t keep;
  bool overflowed = false;
  bool open() const { return fd->get() >= 0; }
  void read_some() {
    char buffer[16384];
    const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    // An interrupted read leaves the pipe open for the next poll.
    if (got < 0 && errno == EINTR) return;
    // Zero is the end of the stream; other errors are treated the same way, and closing is what
    // makes open() false.
    if (got <= 0) {
      fd->reset();
      return;
    }
    // With keep 516 and 510 bytes held, a read of 10 stores 6 and sets overflowed. Reading on past
    // the limit keeps the program from blocking on a full pipe.
    const std::size_t room = keep - std::min(keep, bytes.size());
    const std::size_t take = std::min(room, static_cast<std::size_t>(got));
    bytes.append(buffer, take);
    if (take < static_cast<std::size_t>(got)) overflowed = true;
  }
};

// Polls the open pipes for at most `wait`, reading what is ready.
void pump(Drain& out, Drain& err, std::chrono::milliseconds wait) {
  pollfd fds[2];
  nfds_t count = 0;
  Drain* owners[2];
  for (Drain* drain : {&out, &err}) {
    if (!drain->open()) continue;
    fds[count] = {drain->fd->get(), POLLIN, 0};
    owners[count++] = drain;
  }
  // With both pipes closed, poll serves as a plain sleep, so the wait loop does not spin while the
  // program is still running.
  if (count == 0) {
    if (wait.count() > 0) ::poll(nullptr, 0, static_cast<int>(wait.count()));
    return;
  }
  const int ready = ::poll(fds, count, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  if (ready <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    // A hang-up or error is also passed to read, which collects the remaining data or finds the
    // end and closes the pipe.
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) owners[i]->read_some();
  }
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Whole seconds print without a fraction. This also guarantees a non-zero digit below, so
  // stripping zeros cannot empty the fraction.
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  std::string text = std::to_string(ms / 1000) + ".";
  // Adding 1000 keeps leading zeros: 50 ms gives 1050, then "050", then "05", so the text is
  // "0.05".
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return text + fraction;
}

// The trimmed standard error, cut to its shortest prefix of at least 512
// bytes that ends on a character boundary.
std::string stderr_text(std::string_view bytes) {
  std::string text = charset::decode_by_charset(Charset::Utf8, bytes);
  std::string trimmed(unicode::trim_white_space(text));
  if (trimmed.size() > kStderrQuoted) {
    // Continuation bytes are stepped over: a three-byte character starting at offset 511 moves the
    // cut from 512 to 514.
    std::size_t end = kStderrQuoted;
    while (end < trimmed.size() && (static_cast<unsigned char>(trimmed[end]) & 0xC0) == 0x80) ++end;
    trimmed.resize(end);
  }
  return trimmed;
}

}  // namespace

Result<AwsCredentialSet> run_credential_process(std::string_view command, const ProcessLimits& limits) {
  const std::vector<std::string> words = profile::split_words(command);
  if (words.empty()) return invalid("credential_process names no program");
  const std::string& program = words.front();

  Pipe out_pipe;
  Pipe err_pipe;
  if (!out_pipe.open() || !err_pipe.open()) {
    return invalid("could not run credential_process " + program + ": " + os_text(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but their copies at 1 and 2 are not, so only those survive
  // into the program.
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end.get(), 2);
  // Nothing of this process but the three streams reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec; the reset lets SIGPIPE end the program as usual
  // even if this process ignores it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers refer to the strings in words, which must stay unchanged until the spawn returns.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its write ends, or the reads would never see the end of the stream.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (spawned != 0) return invalid("could not run credential_process " + program + ": " + os_text(spawned));

  Drain out{&out_pipe.read_end, {}, limits.max_output};
  Drain err{&err_pipe.read_end, {}, kStderrKept};
  const auto deadline = Clock::now() + limits.time_limit;
  const auto remaining = [&deadline] {
    // The cast truncates, so less than one millisecond left counts as none.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  int status = 0;
  while (true) {
    // WNOHANG returns 0 while the program runs, which leads on to the deadline check and the pump.
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) {
      const int error = errno;
      ::kill(pid, SIGKILL);
      return invalid("could not wait for credential_process " + program + ": " + os_text(error));
    }
    if (waited == pid) break;
    const auto left = remaining();
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      // The killed program is reaped here so that no zombie remains.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return invalid("credential_process " + program + " did not exit within " + limit_text(limits.time_limit) +
                     " seconds");
    }
    // The 20 ms cap bounds how long an exit can go unnoticed when no output arrives.
    pump(out, err, std::min(left, std::chrono::milliseconds(20)));
  }
  // The program ended; a descendant may still hold the pipes open, so they
  // are read until their end or the deadline, whichever comes first.
  while ((out.open() || err.open()) && remaining().count() > 0) {
    pump(out, err, std::min(remaining(), std::chrono::milliseconds(20)));
  }

  // This comes before the size check, so a failing program is reported with its own error text
  // even if it also wrote too much.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return invalid("credential_process " + program + " exited with " + status_text(status) + ": " +
                   stderr_text(err.bytes));
  }
  if (out.overflowed) {
    return invalid("credential_process " + program + " wrote more than " + std::to_string(limits.max_output) +
                   " bytes");
  }
  return json_credentials::read(out.bytes, "credential_process");
}

}  // namespace tessmar::aws::process
