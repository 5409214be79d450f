#include "routers/server/h2/session.hpp"

#include <nghttp2/nghttp2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "routers/server/detail/unique_fd.hpp"
#include "routers/server/h2/messages.hpp"
#include "routers/server/h2/stream_pool.hpp"
#include "routers/server/log.hpp"
#include "routers/wire/status.hpp"

namespace routers::server::h2 {
namespace {

using velmor_rest::etc::Error;
using velmor_rest::etc::MaybeError;
using velmor_rest::etc::Result;

// Bytes handed to the connection per call; it asks again until nothing is left, so a large
// answer never sits in one buffer whole.
constexpr std::size_t kSendChunk = std::size_t{1} << 20;
// Receive windows: a request body of a few MB arrives without a round trip per 64 KiB.
constexpr std::int32_t kStreamWindow = 1 << 20;
constexpr std::int32_t kConnectionWindow = 16 << 20;
// SETTINGS_MAX_FRAME_SIZE unless changed, which this server does not do.
constexpr std::size_t kDefaultFrame = 16384;

struct SessionDel {
  void operator()(nghttp2_session* p) const noexcept { nghttp2_session_del(p); }
};
struct CallbacksDel {
  void operator()(nghttp2_session_callbacks* p) const noexcept { nghttp2_session_callbacks_del(p); }
};
struct OptionDel {
  void operator()(nghttp2_option* p) const noexcept { nghttp2_option_del(p); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDel>;
using OptionPtr = std::unique_ptr<nghttp2_option, OptionDel>;
using CallbacksPtr = std::unique_ptr<nghttp2_session_callbacks, CallbacksDel>;

// An answer a stream's thread has finished, on its way back to the connection's thread.
struct Finished {
  std::int32_t id = 0;
  std::optional<Response> response;  // absent when the handler failed: the stream is reset
  bool head = false;
};

// The one thing the stream threads share with the connection; it lives as long as either.
struct Mailbox {
  detail::UniqueFd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::mutex mutex;
  std::condition_variable drained;
  std::vector<Finished> done;
  std::size_t outstanding = 0;  // jobs handed to stream threads that have not posted yet

  void post(Finished f) {
    {
      std::lock_guard lock(mutex);
      done.push_back(std::move(f));
      if (--outstanding == 0) drained.notify_all();
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }

  void waitDrained() {
    std::unique_lock lock(mutex);
    drained.wait(lock, [this] { return outstanding == 0; });
  }

  std::vector<Finished> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count);
    std::lock_guard lock(mutex);
    return std::exchange(done, {});
  }
};

struct Stream {
  RequestHead head;
  std::string body;
  std::optional<std::string> bodyError;
  bool started = false;  // handed to a handler, or answered without one
  bool running = false;  // its thread has not handed the answer back yet
  bool closed = false;   // nghttp2 is done with the stream (finished or reset)
  Response answer;       // what the data provider sends
  std::size_t sent = 0;
};

// Runs on a stream thread; the request's context is gone when it returns.
Finished runStream(const Dispatch& dispatch, const std::string& remote, std::int32_t id, bool head,
                   Context ctx) {
  Finished f{id, std::nullopt, head};
  try {
    dispatch(ctx);
    if (ValidStatus(ctx.response.status)) {
      f.response = std::move(ctx.response);
    } else {
      ServerNotice("fault serving " + remote + ": invalid status code " +
                   std::to_string(ctx.response.status));
    }
  } catch (const std::exception& e) {
    ServerNotice("fault serving " + remote + ": " + e.what());
  } catch (...) {
    ServerNotice("fault serving " + remote + ": unknown exception");
  }
  return f;
}

class Session {
 public:
  Session(Dispatch dispatch, std::string remote, Limits limits)
      : dispatch_(std::move(dispatch)),
        remote_(std::move(remote)),
        limits_(limits),
        mailbox_(std::make_shared<Mailbox>()) {}

  ~Session() {
    // Answers still being made are waited for: their handlers use the server, which outlives
    // the connection only until its last one is gone.
    mailbox_->waitDrained();
    dying_ = true;
    session_.reset();
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets the session up; gives its connection preface.
  [[nodiscard]] Result<std::string> Start() {
    if (!mailbox_->wake) return Error{std::string("eventfd: ") + std::strerror(errno)};
    nghttp2_session_callbacks* raw = nullptr;
    if (nghttp2_session_callbacks_new(&raw) != 0) return Error{"http2: out of memory"};
    CallbacksPtr callbacks(raw);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), onData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), onClose);
    nghttp2_option* rawOption = nullptr;
    if (nghttp2_option_new(&rawOption) != 0) return Error{"http2: out of memory"};
    OptionPtr option(rawOption);
    // A header block up to the limit in frames of the default size; the library's own cap of
    // 8 CONTINUATION frames would end such a connection at about 144 KiB.
    nghttp2_option_set_max_continuations(option.get(), limits_.headerLimit / kDefaultFrame + 1);
    // Our own count below closes a burst of resets, with a notice; the library's token bucket
    // is set wide enough that it never trips before it, yet still bounds a sustained flood.
    nghttp2_option_set_stream_reset_rate_limit(option.get(), 2 * limits_.maxResetsPerSecond,
                                               limits_.maxResetsPerSecond);
    nghttp2_session* session = nullptr;
    if (nghttp2_session_server_new2(&session, callbacks.get(), this, option.get()) != 0) {
      return Error{"http2: out of memory"};
    }
    session_.reset(session);
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.maxStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(limits_.headerLimit)},
    };
    int rv = nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    if (rv == 0) {
      rv = nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    }
    if (rv != 0) return Error{std::string("http2: ") + nghttp2_strerror(rv)};
    return output();
  }

  [[nodiscard]] Result<std::string> Feed(std::string_view input) {
    if (input.empty()) return std::string();  // the peer is gone: nothing more to say
    ssize_t rv = nghttp2_session_mem_recv(
        session_.get(), reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    if (rv < 0) {
      // The peer broke the protocol beyond one stream: say so with a GOAWAY where the session
      // still can, then close.
      broken_ = true;
      (void)nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR);
      auto last = output();
      if (!last || last->empty()) {
        return Error{std::string("http2: ") + nghttp2_strerror(static_cast<int>(rv))};
      }
      return last;
    }
    return output();
  }

  // Takes in the answers the stream threads have finished and gives what can be sent now.
  [[nodiscard]] Result<std::string> Pending() {
    for (Finished& f : mailbox_->take()) {
      auto it = streams_.find(f.id);
      if (it == streams_.end()) continue;
      Stream& s = *it->second;
      s.running = false;
      --running_;
      if (s.closed) {
        streams_.erase(it);  // the client reset the stream: nobody wants the answer
        continue;
      }
      if (!f.response) {
        (void)nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, f.id,
                                        NGHTTP2_INTERNAL_ERROR);
        continue;
      }
      answer(f.id, s, std::move(*f.response), f.head);
    }
    return output();
  }

  [[nodiscard]] bool Done() const {
    if (broken_) return true;
    return nghttp2_session_want_read(session_.get()) == 0 &&
           nghttp2_session_want_write(session_.get()) == 0;
  }

  [[nodiscard]] int WakeFd() const { return mailbox_->wake.get(); }

 private:
  static Session& self(void* user) { return *static_cast<Session*>(user); }

  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  Result<std::string> output() {
    std::string out;
    while (out.size() < kSendChunk) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) return Error{std::string("http2: ") + nghttp2_strerror(static_cast<int>(n))};
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return out;
  }

  // The request is whole (or will never be): answer it here or hand it to a thread.
  void start(std::int32_t id, Stream& s) {
    s.started = true;
    if (s.head.tooLarge) {
      answer(id, s, RefusalAnswer(431), false);
      return;
    }
    bool head = s.head.method == "HEAD";
    Context ctx;
    if (FillRequest(ctx.request, std::move(s.head), remote_)) {
      answer(id, s, RefusalAnswer(400), head);
      return;
    }
    ctx.request.body = std::move(s.body);
    ctx.request.bodyError = std::move(s.bodyError);
    if (running_ >= limits_.maxStreams) {
      // Handlers of reset streams still run: they count against the bound too.
      (void)nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id,
                                      NGHTTP2_REFUSED_STREAM);
      return;
    }
    {
      std::lock_guard lock(mailbox_->mutex);
      ++mailbox_->outstanding;
    }
    bool taken = RunOnStreamThread([mailbox = mailbox_, dispatch = dispatch_, remote = remote_, id,
                                    head, ctx = std::move(ctx)]() mutable {
      Finished f = runStream(dispatch, remote, id, head, std::move(ctx));
      dispatch = nullptr;  // nothing of the server is held once the answer is posted
      mailbox->post(std::move(f));
    });
    if (!taken) {
      {
        std::lock_guard lock(mailbox_->mutex);
        --mailbox_->outstanding;
      }
      ServerNotice("cannot serve a stream from " + remote_ + ": no thread to run it");
      (void)nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id,
                                      NGHTTP2_REFUSED_STREAM);
      return;
    }
    s.running = true;
    ++running_;
  }

  void answer(std::int32_t id, Stream& s, Response res, bool head) {
    std::vector<Field> fields = AnswerFields(res, head);
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (Field& f : fields) {
      nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(f.name.data()),
                               reinterpret_cast<std::uint8_t*>(f.value.data()), f.name.size(),
                               f.value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    bool withBody = AnswerHasBody(res, head);
    s.answer = std::move(res);
    s.sent = 0;
    nghttp2_data_provider body{};
    body.source.ptr = &s;
    body.read_callback = readBody;
    int rv = nghttp2_submit_response(session_.get(), id, nva.data(), nva.size(),
                                     withBody ? &body : nullptr);
    if (rv != 0) {
      (void)nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id,
                                      NGHTTP2_INTERNAL_ERROR);
    }
  }

  void countReset() {
    auto now = std::chrono::steady_clock::now();
    if (now - resetWindow_ >= std::chrono::seconds(1)) {
      resetWindow_ = now;
      resets_ = 0;
    }
    if (++resets_ <= limits_.maxResetsPerSecond || goingAway_) return;
    goingAway_ = true;
    ServerNotice("closing connection from " + remote_ + ": too many stream resets");
    (void)nghttp2_session_terminate_session(session_.get(), NGHTTP2_ENHANCE_YOUR_CALM);
  }

  static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                          std::uint32_t* flags, nghttp2_data_source* source, void*) {
    Stream& s = *static_cast<Stream*>(source->ptr);
    const std::string& body = s.answer.body;
    std::size_t n = std::min(length, body.size() - s.sent);
    std::memcpy(buf, body.data() + s.sent, n);
    s.sent += n;
    if (s.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    self(user).streams_[frame->hd.stream_id] = std::make_unique<Stream>();
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                      std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                      std::uint8_t, void* user) {
    // Trailers are read and dropped, as the HTTP/1.1 side drops them.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Session& me = self(user);
    Stream* s = me.find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    AddField(s->head, {reinterpret_cast<const char*>(name), namelen},
             {reinterpret_cast<const char*>(value), valuelen}, me.limits_.headerLimit);
    return 0;
  }

  static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                    std::size_t len, void* user) {
    Session& me = self(user);
    Stream* s = me.find(id);
    if (s == nullptr || s->started) return 0;  // an early answer: the rest is dropped
    std::size_t room = me.limits_.bodyLimit - s->body.size();
    s->body.append(reinterpret_cast<const char*>(data), std::min(len, room));
    if (len > room) {
      s->bodyError = "http: request body too large";
      me.start(id, *s);
    }
    return 0;
  }

  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Session& me = self(user);
    std::int32_t id = frame->hd.stream_id;
    switch (frame->hd.type) {
      case NGHTTP2_RST_STREAM:
        me.countReset();
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA:
        break;
      default:
        return 0;
    }
    Stream* s = me.find(id);
    if (s == nullptr || s->started) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      if (s->head.tooLarge) {
        me.start(id, *s);
        return 0;
      }
      auto declared = DeclaredLength(s->head);
      if (declared && *declared > me.limits_.bodyLimit) {
        s->bodyError = "http: request body too large";  // known before any byte arrives
        me.start(id, *s);
        return 0;
      }
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) me.start(id, *s);
    return 0;
  }

  static int onClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    Session& me = self(user);
    if (me.dying_) return 0;
    auto it = me.streams_.find(id);
    if (it == me.streams_.end()) return 0;
    it->second->closed = true;
    if (!it->second->running) me.streams_.erase(it);
    return 0;
  }

  Dispatch dispatch_;
  std::string remote_;
  Limits limits_;
  std::shared_ptr<Mailbox> mailbox_;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::size_t running_ = 0;
  std::chrono::steady_clock::time_point resetWindow_{};
  std::size_t resets_ = 0;
  bool goingAway_ = false;
  bool broken_ = false;
  bool dying_ = false;
  SessionPtr session_;  // last: freed first, before the streams it points into
};

}  // namespace

StreamSessionFactory SessionFactory(Limits limits) {
  return [limits](Dispatch dispatch, std::string remote) {
    StreamSession out;
    auto session = std::make_shared<Session>(std::move(dispatch), remote, limits);
    auto greeting = session->Start();
    if (!greeting) {
      ServerNotice("closing connection from " + remote + ": " + greeting.error().text);
      Error err = greeting.error();
      out.feed = [err](std::string_view) -> Result<std::string> { return err; };
      return out;
    }
    out.greeting = std::move(*greeting);
    out.wakeFd = session->WakeFd();
    out.feed = [session](std::string_view in) { return session->Feed(in); };
    out.pending = [session] { return session->Pending(); };
    out.finished = [session] { return session->Done(); };
    return out;
  };
}

}  // namespace routers::server::h2
