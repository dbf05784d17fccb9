// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/grab/wlscreencopy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bind uses the smaller of this and the advertised version, so a compositor offering wl_output
// 4 is bound at 2. The name and description events of the listener in AddOutput therefore never
// arrive, and names come only from xdg-output.
constexpr uint32_t kOutputVersion = 2;      // mode and scale; names come from xdg-output
constexpr uint32_t kXdgOutputVersion = 2;   // name and description, with its own done event
// Stored in screencopyVersion as min(advertised, 3). Capture reads it to decide whether to wait
// for buffer_done or for the first usable shm buffer.
constexpr uint32_t kScreencopyVersion = 3;  // buffer_done tells when every buffer type is listed

}  // namespace

// Holds the private connection, the bound globals and one Output per wl_output global. The
// registry, output and frame callbacks change it while DispatchUntil runs, so it is touched only
// from the thread that dispatches.
struct TWlScreencopy::State {
    struct Output {
        State* owner = nullptr;
        // The registry name the output was bound under. OnGlobalRemoved matches it to find which
        // output to drop.
        uint32_t globalName = 0;
        wl_output* output = nullptr;
        zxdg_output_v1* xdgOutput = nullptr;
        // Filled by wl_output and xdg-output events during Sync. Outputs() copies it out, and Grab
        // matches its name.
        TWlOutput info;
    };

    // What the compositor says about one capture.
    struct Frame {
        // Set by the first XRGB8888 or ARGB8888 buffer offer. Later offers are ignored, so format,
        // width, height and stride always describe that first offer.
        bool haveShm = false;
        uint32_t format = 0, width = 0, height = 0, stride = 0;
        // Set by buffer_done, which only a version 3 binding sends.
        bool buffersListed = false;
        bool yInvert = false;
        // ready is set by the copy's ready event. failed can be set at either stage, before or
        // after the copy request.
        bool ready = false;
        bool failed = false;
    };

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* screencopy = nullptr;
    uint32_t screencopyVersion = 0;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    // Held through unique_ptr so each Output keeps its address when the vector grows. The
    // wl_output and xdg-output listeners hold that raw address as their data.
    std::vector<std::unique_ptr<Output>> outputs;
    // Objects bound so far whose first events are still to come (see Sync).
    unsigned bound = 0;
    // The display name, used only in error messages. The constructor fills it from the argument,
    // WAYLAND_DISPLAY, or wayland-0.
    QString where;
    // Set by Fail and NoImage. It is cleared only by a successful constructor Sync or Capture.
    QString error;

    // Every proxy is destroyed before wl_display_disconnect. Outputs go first, then the managers
    // and the registry, and the display is disconnected last.
    ~State()
    {
        for (auto& o : outputs)
            DropOutput(*o);
        if (screencopy)
            zwlr_screencopy_manager_v1_destroy(screencopy);
        if (xdgOutputs)
            zxdg_output_manager_v1_destroy(xdgOutputs);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // The xdg-output goes before the wl_output it describes. Nulling both makes a second call on
    // the same Output do nothing.
    static void DropOutput(Output& o)
    {
        if (o.xdgOutput)
            zxdg_output_v1_destroy(o.xdgOutput);
        if (o.output)
            wl_output_destroy(o.output);
        o.xdgOutput = nullptr;
        o.output = nullptr;
    }

    // Returns false so a bool function can end with `return Fail(...)`. NoImage does the same with
    // a null QImage.
    bool Fail(const QString& why)
    {
        error = why;
        return false;
    }

    QImage NoImage(const QString& why)
    {
        error = why;
        return {};
    }

    // wl_display_get_error yields an errno value once the display has failed, and strerror turns
    // it into text.
    QString ConnectionError() const
    {
        const int code = wl_display_get_error(display);
        return QStringLiteral("the connection to the compositor at %1 broke (%2)").arg(where, QString::fromLocal8Bit(strerror(code)));
    }

    // Reads and dispatches events until done() holds. libwayland's own
    // blocking calls wait forever; a compositor that hangs must not hang us.
    bool DispatchUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        // Each wl_display_prepare_read below is matched by exactly one wl_display_cancel_read or
        // wl_display_read_events on every path out of the loop. libwayland requires this before
        // another read can be prepared.
        while (true) {
            // Events already queued by an earlier read are handled first, so done() may hold
            // without touching the socket.
            if (wl_display_dispatch_pending(display) < 0)
                return Fail(ConnectionError());
            if (done())
                return true;
            // prepare_read refuses while the queue holds events. Those events are dispatched, and
            // the prepare is retried.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0)
                    return Fail(ConnectionError());
            }
            // The dispatching just above may have satisfied done(). The prepared read must then be
            // cancelled before returning.
            if (done()) {
                wl_display_cancel_read(display);
                return true;
            }
            // Requests first, or the compositor is never asked anything.
            while (wl_display_flush(display) < 0) {
                // EAGAIN means the socket's send buffer is full. The flush is retried after
                // waiting up to 10 ms for room.
                if (errno != EAGAIN) {
                    wl_display_cancel_read(display);
                    return Fail(ConnectionError());
                }
                pollfd out{wl_display_get_fd(display), POLLOUT, 0};
                poll(&out, 1, 10);
            }
            // Truncated to whole milliseconds: 0.4 ms left counts as 0 and ends the wait as a
            // timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                wl_display_cancel_read(display);
                return Fail(QStringLiteral("the compositor at %1 did not answer in time").arg(where));
            }
            pollfd in{wl_display_get_fd(display), POLLIN, 0};
            // The poll timeout is the time left before the deadline. An EINTR counts like a
            // timeout: the read is cancelled and the loop recomputes what is left.
            const int n = poll(&in, 1, static_cast<int>(left));
            if (n < 0 && errno != EINTR) {
                wl_display_cancel_read(display);
                return Fail(ConnectionError());
            }
            // read_events consumes the prepared read itself. What it queued is dispatched at the
            // top of the next pass.
            if (n > 0) {
                if (wl_display_read_events(display) < 0)
                    return Fail(ConnectionError());
            } else {
                // Nothing arrived, either at the timeout or after EINTR. The next pass fails at
                // the deadline check if no time is left.
                wl_display_cancel_read(display);
            }
        }
    }

    // The sync callback's done event comes after every event the compositor sent in answer to
    // earlier requests, so those events have all been dispatched once done is true.
    bool Roundtrip(Clock::time_point deadline)
    {
        bool done = false;
        // The listener is static and shared by every call. Each call's own flag travels as the
        // data pointer.
        static const wl_callback_listener listener = {
            [](void* data, wl_callback* cb, uint32_t) {
                *static_cast<bool*>(data) = true;
                // A fired callback destroys itself, so the failure path below destroys cb only if
                // it never fired.
                wl_callback_destroy(cb);
            }};
        wl_callback* cb = wl_display_sync(display);
        wl_callback_add_listener(cb, &listener, &done);
        if (DispatchUntil([&] { return done; }, deadline))
            return true;
        // The callback still points at our stack: it must never fire.
        if (!done)
            wl_callback_destroy(cb);
        return false;
    }

    // New globals arrive with a roundtrip; what an object bound while
    // dispatching it says of itself (an output's mode, its xdg-output name)
    // comes with the next one, which is needed only when something was.
    bool Sync(Clock::time_point deadline)
    {
        // For example, in the constructor the first roundtrip binds two outputs and their
        // xdg-outputs, which raises bound from 0 to 4, so a second roundtrip collects their mode
        // and name. A later Sync with no new globals leaves bound unchanged and costs one
        // roundtrip.
        const unsigned before = bound;
        return Roundtrip(deadline) && (bound == before || Roundtrip(deadline));
    }

    void DescribeOutput(Output& o)
    {
        // Does nothing without a manager or when the output already has an xdg-output. This lets
        // both AddOutput and the manager's arrival call it without doubling.
        if (!xdgOutputs || o.xdgOutput)
            return;
        // Entries in protocol order: logical_position, logical_size, done, name, description. done
        // is ignored, because Sync's second roundtrip is what waits for the rest.
        static const zxdg_output_v1_listener listener = {
            [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
                static_cast<Output*>(data)->info.position = QPoint(x, y);
            },
            [](void* data, zxdg_output_v1*, int32_t w, int32_t h) {
                static_cast<Output*>(data)->info.logicalSize = QSize(w, h);
            },
            [](void*, zxdg_output_v1*) {},
            [](void* data, zxdg_output_v1*, const char* name) {
                static_cast<Output*>(data)->info.name = QString::fromUtf8(name);
            },
            [](void* data, zxdg_output_v1*, const char* description) {
                static_cast<Output*>(data)->info.description = QString::fromUtf8(description);
            }};
        o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, o.output);
        zxdg_output_v1_add_listener(o.xdgOutput, &listener, &o);
        // Counted so that Sync does its second roundtrip for this object's events.
        ++bound;
    }

    void AddOutput(uint32_t name, uint32_t version)
    {
        // Entries in protocol order: geometry, mode, done, scale, name, description. Geometry is
        // ignored.
        static const wl_output_listener listener = {
            [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {},
            [](void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
                // Only the current mode sets modeSize. Other modes the compositor lists are
                // ignored.
                if (flags & WL_OUTPUT_MODE_CURRENT)
                    static_cast<Output*>(data)->info.modeSize = QSize(w, h);
            },
            [](void*, wl_output*) {},
            [](void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->info.scale = factor; },
            // Version 4 only; xdg-output names outputs for older compositors too.
            [](void*, wl_output*, const char*) {},
            [](void*, wl_output*, const char*) {},
        };
        // Created on the heap before the listener is attached, so o.get() stays valid after the
        // move into outputs.
        auto o = std::make_unique<Output>();
        o->owner = this;
        o->globalName = name;
        o->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
        wl_output_add_listener(o->output, &listener, o.get());
        ++bound;
        // Runs after the wl_output is bound, since get_xdg_output needs that proxy.
        DescribeOutput(*o);
        outputs.push_back(std::move(o));
    }

    void OnGlobal(uint32_t name, const char* interface, uint32_t version)
    {
        // Only the first wl_shm, screencopy manager and xdg-output manager are bound. Every
        // wl_output global gets its own Output.
        if (strcmp(interface, wl_shm_interface.name) == 0 && !shm) {
            shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (strcmp(interface, wl_output_interface.name) == 0) {
            AddOutput(name, version);
        } else if (strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 && !screencopy) {
            // Recorded before binding so that Capture knows which frame events to expect.
            screencopyVersion = std::min(version, kScreencopyVersion);
            screencopy = static_cast<zwlr_screencopy_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, screencopyVersion));
        } else if (strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !xdgOutputs) {
            xdgOutputs = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, kXdgOutputVersion)));
            // Outputs may have been listed before the manager.
            for (auto& o : outputs)
                DescribeOutput(*o);
        }
    }

    // A removed global that is not an output matches nothing and is ignored.
    void OnGlobalRemoved(uint32_t name)
    {
        for (auto it = outputs.begin(); it != outputs.end(); ++it) {
            if ((*it)->globalName == name) {
                DropOutput(**it);
                // Returns at once, since erase invalidates the iterator.
                outputs.erase(it);
                return;
            }
        }
    }

    QImage Capture(Output& output, Clock::time_point deadline);
};

namespace {

// An shm buffer the compositor writes one frame into.
struct ShmBuffer {
    // MAP_FAILED, not null, marks memory not yet mapped, which is what the destructor checks.
    void* data = MAP_FAILED;
    size_t size = 0;
    wl_buffer* buffer = nullptr;

    ~ShmBuffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (data != MAP_FAILED)
            munmap(data, size);
    }

    bool Create(wl_shm* shm, uint32_t format, uint32_t width, uint32_t height, uint32_t stride)
    {
        // For example, 1920x1080 with stride 7680 gives 8,294,400 bytes. The product is taken in
        // size_t.
        size = size_t(stride) * height;
        // An anonymous memory-backed file. MFD_CLOEXEC keeps the descriptor out of child
        // processes.
        const int fd = memfd_create("zelbrik-screencopy", MFD_CLOEXEC);
        if (fd < 0)
            return false;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return false;
        }
        // MAP_SHARED makes the compositor's writes, through its own mapping of the same file,
        // visible here.
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return false;
        }
        // The pool spans the whole file, and the single buffer starts at offset 0 with the
        // compositor's stride and format.
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
        buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                           static_cast<int32_t>(stride), format);
        // The buffer keeps the memory; neither the pool nor our descriptor is needed any more.
        wl_shm_pool_destroy(pool);
        close(fd);
        return true;
    }
};

}  // namespace

QImage TWlScreencopy::State::Capture(Output& output, Clock::time_point deadline)
{
    // Entries in protocol order: buffer, flags, ready, failed, damage, linux_dmabuf, buffer_done.
    // Damage and dmabuf offers are ignored.
    static const zwlr_screencopy_frame_v1_listener listener = {
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t w, uint32_t h, uint32_t stride) {
            auto* f = static_cast<Frame*>(data);
            // Offered once for each shm format; the first 32-bit one we can read is taken.
            if (f->haveShm || (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888))
                return;
            f->haveShm = true;
            f->format = format;
            f->width = w;
            f->height = h;
            f->stride = stride;
        },
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
            // With Y_INVERT the rows arrive bottom row first, which the copy loop below undoes.
            static_cast<Frame*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
        },
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) { static_cast<Frame*>(data)->ready = true; },
        [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; },
        [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
        [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->buffersListed = true; },
    };

    // The listener writes into this stack object. Release, declared after it, destroys the frame
    // proxy before frame goes out of scope on every return.
    Frame frame;
    // The 0 asks for a capture without the cursor drawn in.
    zwlr_screencopy_frame_v1* handle = zwlr_screencopy_manager_v1_capture_output(screencopy, 0, output.output);
    zwlr_screencopy_frame_v1_add_listener(handle, &listener, &frame);
    struct Release {
        zwlr_screencopy_frame_v1* handle;
        ~Release() { zwlr_screencopy_frame_v1_destroy(handle); }
    } release{handle};

    const QString name = output.info.name;
    // Before version 3 the buffer event is the only one; from 3 on the list ends with buffer_done.
    const bool listEnds = screencopyVersion >= 3;
    // From version 3 the wait lasts until every buffer type is listed. Before that it ends at the
    // first usable shm offer. Either wait ends at failed.
    if (!DispatchUntil([&] { return frame.failed || (listEnds ? frame.buffersListed : frame.haveShm); }, deadline))
        return {};
    if (frame.failed)
        return NoImage(QStringLiteral("the compositor refused to capture %1").arg(name));
    if (!frame.haveShm)
        return NoImage(QStringLiteral("the compositor offers no 32-bit RGB shm buffer for %1").arg(name));
    // Each row must hold width 32-bit pixels: width 1920 needs a stride of at least 7680.
    if (frame.width == 0 || frame.height == 0 || frame.stride < frame.width * 4)
        return NoImage(QStringLiteral("the compositor described an unusable buffer for %1 (%2x%3, stride %4)")
                        .arg(name)
                        .arg(frame.width)
                        .arg(frame.height)
                        .arg(frame.stride));

    ShmBuffer shmBuffer;
    if (!shmBuffer.Create(shm, frame.format, frame.width, frame.height, frame.stride))
        return NoImage(QStringLiteral("no shared memory for a %1x%2 frame: %3")
                        .arg(frame.width)
                        .arg(frame.height)
                        .arg(QString::fromLocal8Bit(strerror(errno))));
    // Only queued here. DispatchUntil flushes it before waiting.
    zwlr_screencopy_frame_v1_copy(handle, shmBuffer.buffer);
    if (!DispatchUntil([&] { return frame.ready || frame.failed; }, deadline))
        return {};
    if (frame.failed)
        return NoImage(QStringLiteral("the compositor could not copy %1").arg(name));

    // XRGB8888 and ARGB8888 are little-endian 0xAARRGGBB words, which is
    // QImage's RGB32 once the pad byte is made opaque.
    QImage image(int(frame.width), int(frame.height), QImage::Format_RGB32);
    // A null image means QImage could not allocate the pixels.
    if (image.isNull())
        return NoImage(QStringLiteral("no memory for a %1x%2 image").arg(frame.width).arg(frame.height));
    const auto* base = static_cast<const uchar*>(shmBuffer.data);
    for (uint32_t y = 0; y < frame.height; ++y) {
        // Row y of the image reads row height-1-y when inverted: with height 1080, row 0 reads row
        // 1079.
        const auto* src = reinterpret_cast<const uint32_t*>(base + size_t(frame.yInvert ? frame.height - 1 - y : y) * frame.stride);
        auto* dst = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < frame.width; ++x)
            dst[x] = src[x] | 0xff000000u;
    }
    // Only a completed capture clears the previous error.
    error.clear();
    return image;
}

TWlScreencopy::TWlScreencopy(const QString& display, int timeoutMs) : d_(std::make_unique<State>())
{
    // A null name makes wl_display_connect use WAYLAND_DISPLAY, or wayland-0 without it. where
    // mirrors this so messages name the right socket.
    d_->where = display.isEmpty() ? QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY")) : display;
    if (d_->where.isEmpty())
        d_->where = QStringLiteral("wayland-0");
    // Kept in a local so constData() stays valid through the connect call.
    const QByteArray name = display.toLocal8Bit();
    d_->display = wl_display_connect(display.isEmpty() ? nullptr : name.constData());
    if (!d_->display) {
        d_->error = QStringLiteral("no Wayland compositor at %1: %2").arg(d_->where, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
            static_cast<State*>(data)->OnGlobal(name, interface, version);
        },
        [](void* data, wl_registry*, uint32_t name) { static_cast<State*>(data)->OnGlobalRemoved(name); },
    };
    d_->registry = wl_display_get_registry(d_->display);
    // The registry's data is d_.get(). The State keeps that address for the object's lifetime,
    // since TWlScreencopy can be neither copied nor moved.
    wl_registry_add_listener(d_->registry, &listener, d_.get());
    // On failure Fail has left the reason in error, and the display stays connected for
    // Connected() and Error() to report on.
    if (d_->Sync(Clock::now() + std::chrono::milliseconds(timeoutMs)))
        d_->error.clear();
}

TWlScreencopy::~TWlScreencopy() = default;

bool TWlScreencopy::Connected() const
{
    // wl_display_get_error stays nonzero once the connection has failed, so this turns false for
    // good.
    return d_->display && wl_display_get_error(d_->display) == 0;
}

bool TWlScreencopy::CanCapture() const
{
    // Capture needs both the screencopy manager and wl_shm for its buffer.
    return Connected() && d_->screencopy && d_->shm;
}

const QString& TWlScreencopy::Error() const
{
    return d_->error;
}

std::vector<TWlOutput> TWlScreencopy::Outputs()
{
    std::vector<TWlOutput> list;
    // A Sync first takes in outputs added or removed since the last one, within a fixed 5-second
    // deadline.
    if (!Connected() || !d_->Sync(Clock::now() + std::chrono::seconds(5)))
        return list;
    for (const auto& o : d_->outputs)
        list.push_back(o->info);
    return list;
}

QImage TWlScreencopy::Grab(const QString& outputName, int timeoutMs)
{
    return Grab(outputName, false, timeoutMs);
}

QImage TWlScreencopy::GrabPrimary(const QString& primaryName, int timeoutMs)
{
    return Grab(primaryName, true, timeoutMs);
}

QImage TWlScreencopy::Grab(const QString& outputName, bool orTheOnlyOne, int timeoutMs)
{
    // One deadline covers the Sync and both waits inside Capture.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!d_->display)
        return {};  // the reason is the connection's
    if (!Connected())
        return d_->NoImage(d_->ConnectionError());
    if (!d_->screencopy || !d_->shm)
        return d_->NoImage(QStringLiteral("the compositor at %1 does not offer wlr-screencopy").arg(d_->where));
    // Refreshes the outputs so a newly added output can be found by name. Fail has set error if
    // this fails.
    if (!d_->Sync(deadline))
        return {};
    // With exactly one output the name is not checked at all.
    if (orTheOnlyOne && d_->outputs.size() == 1)
        return d_->Capture(*d_->outputs.front(), deadline);
    QStringList names;
    // The first output with a matching name is captured. The others' names go into the message,
    // e.g. no output named "DP-1" (there are: HDMI-A-1, eDP-1).
    for (auto& o : d_->outputs) {
        if (o->info.name == outputName)
            return d_->Capture(*o, deadline);
        names << o->info.name;
    }
    return d_->NoImage(QStringLiteral("no output named \"%1\" (there are: %2)").arg(outputName, names.join(QStringLiteral(", "))));
}

bool TWlScreencopy::Available(const QString& display)
{
    // A temporary instance with the default 2000 ms timeout. Its connection closes as soon as this
    // returns.
    return TWlScreencopy(display).CanCapture();
}
