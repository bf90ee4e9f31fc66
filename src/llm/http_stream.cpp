// Streamed POST on libcurl: a multi handle driven by the reader thread so a
// stop (wake-up plus socket shutdown) takes effect at once in every phase.
#include "llm/http_stream.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "llm/line_splitter.h"

namespace qiva::llm {
namespace {
// Runs one HTTP POST on a dedicated thread and hands the answer to a single consumer line by line.
// open() configures the curl handles and starts run(); curl's callbacks then publish the status
// and push lines into a bounded queue, from which wait_status(), error_body() and next() read
// under `mu`. A full queue makes the reader wait, which slows the transfer down. Stopping sets two
// flags and wakes both possible waits, and close() must join the reader before the handles and
// State go away.
constexpr size_t ERROR_BODY_MAX = 64 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

// curl's callbacks and the reader thread hold raw pointers to this object, so it must outlive the
// reader; ~HttpStream() ensures that by joining first.
struct HttpStream::State {
  HttpStreamRequest req;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::thread reader;
  std::once_flag closed_once;

  // Guarded by mu.
  std::mutex mu;
  // The consumer waits on the first for a status, lines or the end; the reader waits on the second
  // for room in the queue.
  std::condition_variable cv_consumer, cv_producer;
  bool headers_done = false;
  int status = 0;
  bool finished = false;
  bool failed = false;
  bool stopping = false;
  std::string failure;
  std::deque<std::string> lines;
  size_t outstanding = 0;  // lines handed over and not yet consumed
  std::string body;        // the text of an error answer

  // Same meaning as `stopping`, but readable without `mu`; `stopping` exists for the wait in
  // hand_over().
  std::atomic<bool> stop{false};

  // The sockets curl opened; guarded by fd_mu so a shutdown never reaches a
  // number that curl has already closed (and the system may reuse).
  std::mutex fd_mu;
  std::vector<int> fds;

  // Reader-thread only.
  bool line_too_long = false;
  LineSplitter splitter;
  std::vector<std::string> batch;
  // Consumer only.
  std::deque<std::string> local;
  // Size of the batch last moved to `local`; it still counts in `outstanding` until next() has
  // used it up.
  size_t taken = 0;

  void request_stop() {
    {
      // Set under mu, so a reader that has just tested its wait condition cannot miss the
      // notification.
      std::lock_guard<std::mutex> lock(mu);
      stopping = true;
    }
    stop.store(true);
    cv_producer.notify_all();
    // Ends a curl_multi_poll() early; this curl call may be made from another thread.
    if (multi) curl_multi_wakeup(multi);
  }

  // Hands lines to the consumer, waiting while the buffer is full. False
  // when the stream is being stopped.
  bool hand_over(std::vector<std::string>& items) {
    std::unique_lock<std::mutex> lock(mu);
    for (std::string& line : items) {
      if (outstanding >= req.line_buffer) {
        // Lines pushed earlier in this loop have not been announced yet, so the consumer is woken
        // before the reader goes to sleep; otherwise it could sleep out its time-out with lines
        // ready.
        cv_consumer.notify_one();
        cv_producer.wait(lock, [&] { return outstanding < req.line_buffer || stopping; });
      }
      if (stopping) return false;
      lines.push_back(std::move(line));
      ++outstanding;
    }
    lock.unlock();
    cv_consumer.notify_one();
    items.clear();
    return true;
  }

  static size_t on_header(char* buf, size_t size, size_t n, void* ud) {
    auto* s = static_cast<State*>(ud);
    size_t len = size * n;
    if ((len == 2 && buf[0] == '\r' && buf[1] == '\n') || (len == 1 && buf[0] == '\n')) {
      long code = 0;
      curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code);
      // The blank line ends a header block, but a 1xx block such as 100 is only interim; the real
      // status comes with a later one.
      if (code >= 200) {
        {
          std::lock_guard<std::mutex> lock(s->mu);
          s->headers_done = true;
          s->status = static_cast<int>(code);
        }
        s->cv_consumer.notify_all();
      }
    }
    return len;
  }

  static size_t on_body(char* buf, size_t size, size_t n, void* ud) {
    auto* s = static_cast<State*>(ud);
    size_t len = size * n;
    // Returning fewer bytes than were offered makes curl abort the transfer.
    if (s->stop.load()) return 0;
    int status;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      status = s->status;
      if (status >= 400) {
        // With 65,000 bytes kept, a piece of 1,000 adds 536 to reach 65,536. The full length is
        // still returned, so curl reads the rest and the transfer ends normally.
        if (s->body.size() < ERROR_BODY_MAX) s->body.append(buf, std::min(len, ERROR_BODY_MAX - s->body.size()));
        return len;
      }
    }
    // mu is released by now, as hand_over() locks it itself and may wait there.
    s->splitter.feed(std::string_view(buf, len), s->batch);
    if (!s->batch.empty() && !s->hand_over(s->batch)) return 0;
    if (s->splitter.pending() > s->req.max_line_bytes) {
      s->line_too_long = true;  // unbounded input must not exhaust memory
      return 0;
    }
    return len;
  }

  // Replaces curl's own socket creation so that shutdown() knows the descriptors; SOCK_CLOEXEC
  // keeps them out of programs started by exec.
  static curl_socket_t on_open_socket(void* ud, curlsocktype, curl_sockaddr* addr) {
    auto* s = static_cast<State*>(ud);
    int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    std::lock_guard<std::mutex> lock(s->fd_mu);
    s->fds.push_back(fd);
    return fd;
  }

  static int on_close_socket(void* ud, curl_socket_t fd) {
    auto* s = static_cast<State*>(ud);
    std::lock_guard<std::mutex> lock(s->fd_mu);
    s->fds.erase(std::remove(s->fds.begin(), s->fds.end(), fd), s->fds.end());
    ::close(fd);
    return 0;
  }

  void run() {
    pthread_setname_np(pthread_self(), "qiva-stream");
    curl_multi_add_handle(multi, easy);
    int running = 1;
    std::string multi_error;
    while (!stop.load()) {
      CURLMcode mc = curl_multi_perform(multi, &running);
      // Waits for socket activity for at most a second; a failed perform skips the wait and leaves
      // through the check below.
      if (mc == CURLM_OK && running) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multi_error = curl_multi_strerror(mc);
        break;
      }
      if (!running) break;
    }
    CURLcode rc = CURLE_OK;
    bool done = false;
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued))
      if (m->msg == CURLMSG_DONE) {
        rc = m->data.result;
        done = true;
      }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    bool stopped = stop.load();
    // A last line without a newline is delivered only after a clean end; after a stop or an error
    // it is dropped.
    if (!stopped && done && rc == CURLE_OK) {
      std::string last;
      if (splitter.flush(last)) {
        batch.push_back(std::move(last));
        hand_over(batch);
      }
    }
    std::string message;
    // Checked first, because curl would report this case only as a write error.
    if (line_too_long) message = "line longer than " + std::to_string(req.max_line_bytes) + " bytes";
    else if (!multi_error.empty()) message = multi_error;
    else if (done && rc != CURLE_OK) message = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    // The handle must leave the multi handle before its cleanup, and errbuf and the response code
    // have been read by now.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);  // closes the socket through on_close_socket
    easy = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!headers_done && code >= 200 && !stopped && message.empty()) {
        headers_done = true;
        status = static_cast<int>(code);
      }
      // Set in the same locked block as the failure text, so a consumer that sees the end also
      // sees its reason. A requested stop is not recorded as a failure, and next() then reports
      // End.
      finished = true;
      if (!stopped && !message.empty()) {
        failed = true;
        failure = message;
      }
    }
    cv_consumer.notify_all();
  }
};

std::shared_ptr<HttpStream> HttpStream::open(HttpStreamRequest req) {
  global_init();
  auto s = std::make_shared<State>();
  s->req = std::move(req);
  // With a limit of 0 the queue would count as full even when empty, and hand_over() would wait
  // until a stop.
  if (s->req.line_buffer == 0) s->req.line_buffer = 1;
  s->easy = curl_easy_init();
  s->multi = curl_multi_init();
  if (!s->easy || !s->multi) {
    if (s->easy) curl_easy_cleanup(s->easy);
    if (s->multi) curl_multi_cleanup(s->multi);
    s->easy = nullptr;
    s->multi = nullptr;
    throw TransportFailure("curl_easy_init(): out of memory");
  }
  CURL* c = s->easy;
  for (const std::string& h : s->req.headers) s->headers = curl_slist_append(s->headers, h.c_str());
  // An empty value removes the header, so curl does not hold back a larger body waiting for "100
  // Continue".
  s->headers = curl_slist_append(s->headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, s->req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for time-outs, which matters in a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl does not copy this buffer; the body stays in State, unchanged, while the transfer runs.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, s->req.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->req.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, s->headers);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s->req.connect_timeout_s);
  // A read time-out: fewer than 1 byte per second over the whole window.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s->req.read_timeout_s);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s->req.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s->req.ca_bundle.c_str());
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // Larger reads on fast links; pieces still arrive as soon as they are received.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s->errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &State::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, s.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, s.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &State::on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, s.get());
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &State::on_close_socket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, s.get());
  State* raw = s.get();
  // Started last, since an easy handle may be used by only one thread at a time and belongs to the
  // reader from here on.
  s->reader = std::thread([raw] { raw->run(); });
  return std::shared_ptr<HttpStream>(new HttpStream(std::move(s)));
}

HttpStream::HttpStream(std::shared_ptr<State> s) : s_(std::move(s)) {}

HttpStream::~HttpStream() {
  // Has to come first: the reader uses the multi handle and the header list until it is joined.
  close();
  if (s_->multi) curl_multi_cleanup(s_->multi);
  curl_slist_free_all(s_->headers);
}

int HttpStream::wait_status(const std::function<bool()>& stop, double poll) {
  std::unique_lock<std::mutex> lock(s_->mu);
  while (true) {
    // Tested before `finished`, so an answer that has already ended still yields its status.
    if (s_->headers_done) return s_->status;
    if (s_->finished) {
      if (s_->failed) throw TransportFailure(s_->failure);
      throw TransportFailure("connection closed");
    }
    if (s_->cv_consumer.wait_for(lock, std::chrono::duration<double>(poll)) == std::cv_status::timeout) {
      // `stop` is caller code and runs without the lock, so it cannot hold up the reader.
      lock.unlock();
      bool stopped = stop && stop();
      lock.lock();
      if (stopped) return -1;
    }
  }
}

std::string HttpStream::error_body(const std::function<bool()>& stop, double poll) {
  std::unique_lock<std::mutex> lock(s_->mu);
  while (!s_->finished) {
    if (s_->cv_consumer.wait_for(lock, std::chrono::duration<double>(poll)) == std::cv_status::timeout) {
      lock.unlock();
      bool stopped = stop && stop();
      lock.lock();
      if (stopped) break;
    }
  }
  // After a stop or a broken transfer this is whatever had arrived, possibly nothing; no exception
  // is thrown.
  return s_->body;
}

HttpStream::Next HttpStream::next(std::string& out, double wait_s) {
  State& s = *s_;
  if (!s.local.empty()) {
    out = std::move(s.local.front());
    s.local.pop_front();
    return Next::Line;
  }
  std::unique_lock<std::mutex> lock(s.mu);
  // Room is given back a whole batch at a time: after taking 4,000 lines, `outstanding` drops by
  // 4,000 only once the last has been handed out and next() is called again.
  if (s.taken) {
    s.outstanding -= s.taken;
    s.taken = 0;
    s.cv_producer.notify_one();
  }
  if (s.lines.empty() && !s.finished)
    s.cv_consumer.wait_for(lock, std::chrono::duration<double>(wait_s),
                           [&] { return !s.lines.empty() || s.finished; });
  if (!s.lines.empty()) {
    // `local` is empty here, so the swap takes the whole queue without copying, and the following
    // calls need no lock.
    s.local.swap(s.lines);
    s.taken = s.local.size();
    lock.unlock();
    out = std::move(s.local.front());
    s.local.pop_front();
    return Next::Line;
  }
  // Reached only with an empty queue, so lines received before a failure are delivered ahead of
  // it.
  if (s.finished) {
    if (s.failed) {
      out = s.failure;
      return Next::Failure;
    }
    return Next::End;
  }
  return Next::Idle;
}

void HttpStream::shutdown() {
  // The flag goes first, so the read error caused by the socket shutdown is treated as a stop and
  // not a failure.
  s_->request_stop();
  std::lock_guard<std::mutex> lock(s_->fd_mu);
  for (int fd : s_->fds) ::shutdown(fd, SHUT_RDWR);
}

void HttpStream::close() {
  std::call_once(s_->closed_once, [this] {
    bool running;
    {
      std::lock_guard<std::mutex> lock(s_->mu);
      running = !s_->finished;
    }
    if (running) s_->request_stop();
    // Joined even when the transfer has already finished, because destroying a joinable
    // std::thread terminates the program.
    if (s_->reader.joinable()) s_->reader.join();
  });
}

}  // namespace qiva::llm
