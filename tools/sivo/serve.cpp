// Three threads: the network thread reads UDP datagrams and TCP streams,
// decodes their packets and queues the messages, and sends the replies; the
// engine thread (the caller's) owns the engine, takes the queued messages at
// their ticks, runs them through the session and queues the replies; a
// recorder thread writes the rendered frames to the sound file. Only the
// engine thread makes engine calls. Every queue between them is bounded: a
// message that finds its queue full is answered "busy" at once, and a reply
// that finds its queue full is dropped and counted.
#include "serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <queue>
#include <thread>

#include "osc_dispatch.h"
#include "patch_builder.h"
#include "recorder.h"
#include "render.h"

namespace sivo_tool {

namespace {

std::atomic<bool> sStopAsked{false};

void OnStopSignal(int) {
    sStopAsked.store(true);
}

// Where a reply goes: a UDP sender's address, or a TCP connection.
struct ReplyTo {
    bool tcp = false;
    sockaddr_in address{};
    uint64_t connection = 0;
};

struct Request {
    OscMessage message;
    uint64_t timeTag = kOscImmediately;
    ReplyTo to;
};

struct Reply {
    OscMessage message;
    ReplyTo to;
};

constexpr size_t kMaxQueuedRequests = 4096;
constexpr size_t kMaxQueuedReplies = 16384;
constexpr size_t kMaxConnections = 32;
constexpr size_t kMaxConnectionOutput = 1 << 20;  /* bytes of replies a TCP client has not read yet */
constexpr int kMaxWarnings = 20;                  /* printed; the rest are counted only */

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The sockets and the thread that reads and writes them.
class OscNetwork {
  public:
    OscNetwork(std::ostream &err) : err_(err) {}
    ~OscNetwork() { Stop(); }
    OscNetwork(const OscNetwork &) = delete;
    OscNetwork &operator=(const OscNetwork &) = delete;

    // Binds UDP and TCP sockets to `bind`:`port` (port 0: one that is free
    // for both). The port bound, or -1 with `problem`.
    int Open(const std::string &bind, int port, std::string &problem) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1) {
            problem = "\"" + bind + "\" is not an IPv4 address";
            return -1;
        }
        for (int attempt = 0; attempt < 20; attempt++) {
            CloseSockets();
            address.sin_port = htons(static_cast<uint16_t>(port));
            udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int yes = 1;
            setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (udp_ < 0 || listen_ < 0 || bind_(udp_, address) != 0) {
                problem = std::string("cannot listen on UDP port ") + std::to_string(port) + ": " + std::strerror(errno);
                CloseSockets();
                return -1;
            }
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            getsockname(udp_, reinterpret_cast<sockaddr *>(&bound), &length);
            address.sin_port = bound.sin_port;
            if (bind_(listen_, address) == 0 && listen(listen_, 16) == 0) {
                if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
                    problem = std::string("cannot make a pipe: ") + std::strerror(errno);
                    CloseSockets();
                    return -1;
                }
                return ntohs(bound.sin_port);
            }
            problem = std::string("cannot listen on TCP port ") + std::to_string(ntohs(bound.sin_port)) + ": " +
                      std::strerror(errno);
            if (port != 0) break;  // a free UDP port may be taken for TCP: another try picks another
        }
        CloseSockets();
        return -1;
    }

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }

    // Sends the replies still queued (for a short while at most) and stops.
    void Stop() {
        if (thread_.joinable()) {
            stopping_.store(true);
            Wake();
            thread_.join();
        }
        CloseSockets();
    }

    // Moves the queued requests to `into`.
    void Take(std::deque<Request> &into) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!requests_.empty()) {
            into.push_back(std::move(requests_.front()));
            requests_.pop_front();
        }
    }

    void Send(Reply reply) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (replies_.size() >= kMaxQueuedReplies) {
                droppedReplies_++;
                return;
            }
            replies_.push_back(std::move(reply));
        }
        Wake();
    }

    void Report(std::ostream &err) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (malformed_ > 0) err << "sivo: " << malformed_ << " malformed packets dropped\n";
        if (busy_ > 0) err << "sivo: " << busy_ << " messages refused as busy (more than the server takes at once)\n";
        if (droppedReplies_ > 0) err << "sivo: " << droppedReplies_ << " replies dropped\n";
    }

  private:
    struct Connection {
        int fd = -1;
        std::vector<uint8_t> input;
        std::vector<uint8_t> output;
    };

    static int bind_(int fd, const sockaddr_in &address) {
        return ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }

    void Wake() {
        if (wake_[1] >= 0) {
            char byte = 1;
            (void)!write(wake_[1], &byte, 1);
        }
    }

    void CloseSockets() {
        for (int *fd : {&udp_, &listen_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        for (auto &[id, connection] : connections_) close(connection.fd);
        connections_.clear();
    }

    void Warn(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++warnings_ <= kMaxWarnings) {
            err_ << "sivo: " << text << (warnings_ == kMaxWarnings ? " (further warnings only counted)" : "") << "\n"
                 << std::flush;
        }
    }

    // Decodes a packet and queues its messages, all or none; a packet that
    // does not fit is answered "busy", message by message.
    void Received(const uint8_t *data, size_t size, const ReplyTo &to) {
        std::vector<OscTimedMessage> messages;
        std::string problem;
        if (!DecodeOscPacket(data, size, messages, problem)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                malformed_++;
            }
            Warn("dropped a packet: " + problem);
            return;
        }
        std::vector<Reply> refused;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (requests_.size() + messages.size() <= kMaxQueuedRequests) {
                for (OscTimedMessage &timed : messages) {
                    requests_.push_back(Request{std::move(timed.message), timed.timeTag, to});
                }
                return;
            }
            busy_ += messages.size();
            for (OscTimedMessage &timed : messages) {
                refused.push_back(Reply{OscMessage{"/sivo/fail",
                                                   {OscArg::String(timed.message.path), OscArg::Int(kOscBusy),
                                                    OscArg::String("the server is busy; the message was not run")}},
                                        to});
            }
        }
        for (Reply &reply : refused) Deliver(reply);
    }

    void Deliver(const Reply &reply) {
        std::vector<uint8_t> bytes = EncodeOscMessage(reply.message);
        if (bytes.empty()) return;
        if (!reply.to.tcp) {
            sendto(udp_, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&reply.to.address),
                   sizeof reply.to.address);
            return;
        }
        auto found = connections_.find(reply.to.connection);
        if (found == connections_.end()) return;  // the client has gone
        Connection &connection = found->second;
        if (connection.output.size() + bytes.size() + 4 > kMaxConnectionOutput) {
            std::lock_guard<std::mutex> lock(mutex_);
            droppedReplies_++;
            return;
        }
        uint32_t length = htonl(static_cast<uint32_t>(bytes.size()));
        const uint8_t *prefix = reinterpret_cast<const uint8_t *>(&length);
        connection.output.insert(connection.output.end(), prefix, prefix + 4);
        connection.output.insert(connection.output.end(), bytes.begin(), bytes.end());
        Flush(connection);
    }

    // Writes what the connection can take now; false when it has failed.
    bool Flush(Connection &connection) {
        while (!connection.output.empty()) {
            ssize_t sent = send(connection.fd, connection.output.data(), connection.output.size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            connection.output.erase(connection.output.begin(), connection.output.begin() + sent);
        }
        return true;
    }

    // Reads from a TCP client; each packet is preceded by its length in 4
    // bytes, big-endian. False when the connection is to be closed.
    bool ReadConnection(uint64_t id, Connection &connection) {
        uint8_t buffer[16384];
        for (;;) {
            ssize_t got = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) return false;
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            connection.input.insert(connection.input.end(), buffer, buffer + got);
            size_t at = 0;
            while (connection.input.size() - at >= 4) {
                uint32_t length = ntohl(*reinterpret_cast<const uint32_t *>(connection.input.data() + at));
                if (length == 0 || length > kOscMaxPacket) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        malformed_++;
                    }
                    Warn("closed a TCP connection that sent a packet length of " + std::to_string(length));
                    return false;
                }
                if (connection.input.size() - at - 4 < length) break;
                ReplyTo to;
                to.tcp = true;
                to.connection = id;
                Received(connection.input.data() + at + 4, length, to);
                at += 4 + length;
            }
            connection.input.erase(connection.input.begin(), connection.input.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    void Run() {
        std::vector<uint8_t> datagram(kOscMaxPacket + 1);
        std::optional<std::chrono::steady_clock::time_point> stopBy;
        for (;;) {
            std::deque<Reply> replies;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                replies.swap(replies_);
            }
            for (const Reply &reply : replies) Deliver(reply);
            bool pendingOutput = false;
            for (auto &[id, connection] : connections_) pendingOutput = pendingOutput || !connection.output.empty();
            if (stopping_.load()) {
                auto now = std::chrono::steady_clock::now();
                if (!stopBy) stopBy = now + std::chrono::milliseconds(300);
                if (!pendingOutput || now >= *stopBy) return;
            }
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {listen_, POLLIN, 0}};
            std::vector<uint64_t> ids;
            for (auto &[id, connection] : connections_) {
                fds.push_back({connection.fd, static_cast<short>(POLLIN | (connection.output.empty() ? 0 : POLLOUT)), 0});
                ids.push_back(id);
            }
            if (poll(fds.data(), fds.size(), stopping_.load() ? 10 : 100) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char drain[256];
                while (read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                // A burst is read whole, up to a limit, so a flood cannot
                // starve the TCP clients.
                for (int i = 0; i < 256; i++) {
                    ReplyTo to;
                    socklen_t length = sizeof to.address;
                    ssize_t got = recvfrom(udp_, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr *>(&to.address), &length);
                    if (got < 0) break;
                    if (static_cast<size_t>(got) > kOscMaxPacket) {
                        {
                            std::lock_guard<std::mutex> lock(mutex_);
                            malformed_++;
                        }
                        Warn("dropped a datagram over " + std::to_string(kOscMaxPacket) + " bytes");
                        continue;
                    }
                    Received(datagram.data(), static_cast<size_t>(got), to);
                }
            }
            if (fds[2].revents & POLLIN) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0 && connections_.size() >= kMaxConnections) {
                    Warn("refused a TCP client: " + std::to_string(kMaxConnections) + " are connected");
                    close(fd);
                } else if (fd >= 0) {
                    connections_[nextConnection_++].fd = fd;
                }
            }
            for (size_t i = 0; i < ids.size(); i++) {
                short events = fds[3 + i].revents;
                if (events == 0) continue;
                auto found = connections_.find(ids[i]);
                bool keep = true;
                if (events & (POLLIN | POLLHUP | POLLERR)) keep = ReadConnection(ids[i], found->second);
                if (keep && (events & POLLOUT)) keep = Flush(found->second);
                if (!keep) {
                    close(found->second.fd);
                    connections_.erase(found);
                }
            }
        }
    }

    std::ostream &err_;
    int udp_ = -1;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::map<uint64_t, Connection> connections_;  /* the network thread's own */
    uint64_t nextConnection_ = 1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::deque<Request> requests_;
    std::deque<Reply> replies_;
    uint64_t malformed_ = 0;
    uint64_t busy_ = 0;
    uint64_t droppedReplies_ = 0;
    int warnings_ = 0;
};

// A message waiting for its tick, in the order of their times, then of arrival.
struct Waiting {
    Request request;
    double seconds = 0.0;  /* wall-clock time; 0: immediately */
    uint64_t order = 0;
    bool operator>(const Waiting &other) const {
        return seconds != other.seconds ? seconds > other.seconds : order > other.order;
    }
};

// Ticks ahead of the clock that messages, the score and note ends are sent:
// without a device the engine renders right after they are sent; a device
// computes a whole buffer of ticks at a time, whenever its callback comes.
constexpr int32_t kAheadTicksRendered = 2;
constexpr int32_t kAheadTicksOnDevice = 16;
// Messages waiting for their time tags, at most.
constexpr size_t kMaxWaiting = 16384;
// Messages run per pass of the loop, so that a flood of them cannot hold up
// the rendering for long.
constexpr int kMessagesPerPass = 256;
// Time tags further ahead than this are refused.
constexpr double kMaxAheadSeconds = 3600.0;
constexpr int32_t kTicksPerRender = 8;

}  // namespace

int ServeCommand(const ServeOptions &options, std::ostream &out, std::ostream &err) {
    if (!(options.latency >= 0.0 && options.latency <= 10.0)) {
        err << "sivo: --latency must be from 0 to 10 seconds\n";
        return 2;
    }
    OscSession::Options sessionOptions;
    sessionOptions.noDevice = options.noDevice;
    sessionOptions.maxVoices = options.voices;
    sessionOptions.capture = !options.record.empty() && !options.noDevice;
    OscSession session(sessionOptions);
    PatchError error;
    if (!session.Open(options.patch, error)) {
        err << error.Text() << "\n";
        return 1;
    }
    Recorder recorder;
    std::string problem;
    if (!options.record.empty() &&
        !recorder.Open(options.record, session.Patch().engine.frameRate, session.Patch().engine.outputChannels, problem)) {
        err << "sivo: " << problem << "\n";
        return 2;
    }
    OscNetwork network(err);
    int port = network.Open(options.bind, options.port, problem);
    if (port < 0) {
        err << "sivo: " << problem << "\n";
        return 2;
    }
    network.Start();
    out << "serving on " << options.bind << " port " << port << " (UDP and TCP)" << std::endl;

    sStopAsked.store(false);
    auto previousInt = std::signal(SIGINT, OnStopSignal);
    auto previousTerm = std::signal(SIGTERM, OnStopSignal);

    int32_t channels = session.Patch().engine.outputChannels;
    int32_t inputChannels = session.Patch().engine.inputChannels;
    std::vector<float> output(static_cast<size_t>(kTicksPerRender * kFramesPerTick * channels));
    std::vector<float> input(static_cast<size_t>(kTicksPerRender * kFramesPerTick * std::max(1, inputChannels)));
    constexpr int32_t kCapturedFrames = 4096;
    std::vector<float> captured(static_cast<size_t>(kCapturedFrames) * static_cast<size_t>(channels));

    // The clock: engine tick `tick0` began at wall time `wall0` (and at
    // `steady0` on the steady clock that paces a device-less render).
    int32_t starts = -1;
    int32_t tick0 = 0;
    double wall0 = 0.0;
    double tickRate = 1.0;
    auto steady0 = std::chrono::steady_clock::now();
    auto anchor = [&] {
        starts = session.Starts();
        tick0 = Sivo_GetTickCount(session.Context());
        wall0 = WallSeconds();
        steady0 = std::chrono::steady_clock::now();
        tickRate = Sivo_GetTickRate(session.Context());
    };
    anchor();

    double renderLoad = 0.0;
    const int32_t ahead = options.noDevice ? kAheadTicksRendered : kAheadTicksOnDevice;
    std::deque<Request> arrived;
    std::priority_queue<Waiting, std::vector<Waiting>, std::greater<Waiting>> waiting;
    uint64_t order = 0;
    int code = 0;
    while (!sStopAsked.load() && !session.QuitAsked()) {
        if (session.Context() == nullptr) {
            err << "sivo: the engine could not be started again\n";
            code = 1;
            break;
        }
        if (session.Starts() != starts) anchor();
        SivoContext *ctx = session.Context();
        int32_t now = Sivo_GetTickCount(ctx);
        network.Take(arrived);
        for (Request &request : arrived) {
            double seconds = request.timeTag == kOscImmediately ? 0.0 : OscTimeTagSeconds(request.timeTag);
            if (seconds - WallSeconds() > kMaxAheadSeconds) {
                network.Send(Reply{OscMessage{"/sivo/fail",
                                              {OscArg::String(request.message.path), OscArg::Int(kOscOutOfRange),
                                               OscArg::String("the time tag is more than an hour ahead")}},
                                   request.to});
                continue;
            }
            if (waiting.size() >= kMaxWaiting) {
                network.Send(Reply{OscMessage{"/sivo/fail",
                                              {OscArg::String(request.message.path), OscArg::Int(kOscBusy),
                                               OscArg::String("too many messages wait for their time")}},
                                   request.to});
                continue;
            }
            waiting.push(Waiting{std::move(request), seconds, order++});
        }
        arrived.clear();
        for (int ran = 0; ran < kMessagesPerPass && !waiting.empty() && !session.QuitAsked(); ran++) {
            const Waiting &next = waiting.top();
            int32_t tick = now;  // past: the next tick
            if (next.seconds != 0.0) {
                double ticks = std::round((next.seconds - wall0 + options.latency) * tickRate);
                tick = tick0 + static_cast<int32_t>(std::clamp(ticks, -1e9, 1e9));
                if (tick - now > ahead) break;
                if (tick - now < 0) tick = now;
            }
            Waiting taken = next;
            waiting.pop();
            OscMessage reply = session.Dispatch(taken.request.message, tick);
            network.Send(Reply{std::move(reply), taken.request.to});
            if (session.Context() == nullptr || session.Starts() != starts) break;  // a load: a new clock
        }
        if (session.Context() == nullptr || session.Starts() != starts) continue;
        if (!session.Advance(now, ahead, error)) err << error.Text() << "\n";
        if (!options.noDevice) {
            // What the device played since the last pass goes to the recording.
            if (!options.record.empty()) {
                for (;;) {
                    int32_t frames = Sivo_ReadOutput(ctx, captured.data(), kCapturedFrames);
                    if (frames <= 0) break;
                    recorder.Add(captured.data(), frames);
                }
            }
            int32_t slept = Sivo_SleepForTicks(ctx, 1);
            if (slept < 0) {
                err << "sivo: the audio device stopped: " << EngineText(slept) << "\n";
                code = 1;
                break;
            }
            continue;
        }
        // Without a device the ticks are rendered as the wall clock reaches them.
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - steady0).count();
        int64_t due = static_cast<int64_t>(elapsed * tickRate) - static_cast<int64_t>(now - tick0);
        if (due <= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(1e6 / tickRate / 2)));
            continue;
        }
        int32_t count = static_cast<int32_t>(std::min<int64_t>(due, kTicksPerRender));
        auto renderStart = std::chrono::steady_clock::now();
        int32_t result = Sivo_RenderTicks(ctx, count, inputChannels > 0 ? input.data() : nullptr, output.data());
        // The load, smoothed over about a second of renders.
        double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();
        double weight = std::min(1.0, count / tickRate);
        renderLoad = renderLoad + (spent * tickRate / count - renderLoad) * weight;
        session.SetRenderLoad(renderLoad);
        if (result < 0) {
            err << "sivo: rendering failed: " << EngineText(result) << "\n";
            code = 1;
            break;
        }
        recorder.Add(output.data(), static_cast<int64_t>(count) * kFramesPerTick);
    }
    // Whatever still waits is answered: it will not run.
    while (!waiting.empty()) {
        network.Send(Reply{OscMessage{"/sivo/fail",
                                      {OscArg::String(waiting.top().request.message.path), OscArg::Int(kOscBusy),
                                       OscArg::String("the server stopped before the message's time")}},
                           waiting.top().request.to});
        waiting.pop();
    }
    network.Stop();
    network.Report(err);
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    if (!recorder.Finish()) {
        err << "sivo: writing the recording " << options.record << " failed\n";
        code = 1;
    }
    session.Close();
    out << "stopped" << std::endl;
    return code;
}

}  // namespace sivo_tool
