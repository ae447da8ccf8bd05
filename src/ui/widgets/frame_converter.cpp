/*
 * Converts decoded frames to BGRA pixels through one swscale context that is kept between calls
 * and made again only when the frame's layout, the target size or the scaling settings change.
 * convert() first refuses what it cannot read, then brings the context up to date, maps the frame,
 * and scales it into the caller's image or, for quarter turns, into a scratch image that is turned
 * afterwards. The colour matrix and range are tracked apart from the context, so they can change
 * without a new one. That cached state is changed without a lock, so one converter must not run
 * convert() on two threads at once.
 */
#include "ui/widgets/frame_converter.h"

#include <QTransform>
#include <QVideoFrame>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QThread>

#include <algorithm>

namespace {

// Frees nothing: the memory belongs to the mapped frame or the image.
void borrowed(void *, uint8_t *) {}

// The scaler's name for a frame format, and whether the U and V planes come
// in the other order (YV12 is I420 with V first).
AVPixelFormat av_format(QVideoFrameFormat::PixelFormat format, bool *swap_uv = nullptr)
{
    // Cleared for every format first, so a caller's flag is defined even when the format is
    // unknown.
    if (swap_uv)
        *swap_uv = false;
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P: return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YV12:
        if (swap_uv)
            *swap_uv = true;
        return AV_PIX_FMT_YUV420P;
    case QVideoFrameFormat::Format_YUV422P: return AV_PIX_FMT_YUV422P;
    case QVideoFrameFormat::Format_NV12: return AV_PIX_FMT_NV12;
    case QVideoFrameFormat::Format_NV21: return AV_PIX_FMT_NV21;
    case QVideoFrameFormat::Format_UYVY: return AV_PIX_FMT_UYVY422;
    case QVideoFrameFormat::Format_YUYV: return AV_PIX_FMT_YUYV422;
    case QVideoFrameFormat::Format_P010: return AV_PIX_FMT_P010LE;
    case QVideoFrameFormat::Format_P016: return AV_PIX_FMT_P016LE;
    case QVideoFrameFormat::Format_YUV420P10: return AV_PIX_FMT_YUV420P10LE;
    default: return AV_PIX_FMT_NONE;
    }
}

int sws_colorspace(FrameConverter::Matrix matrix)
{
    switch (matrix) {
    case FrameConverter::Matrix::Bt709: return SWS_CS_ITU709;
    case FrameConverter::Matrix::Bt2020: return SWS_CS_BT2020;
    case FrameConverter::Matrix::Bt601: break;
    }
    // Bt601 leaves the switch by its break and ends here, as would a value outside the enum.
    return SWS_CS_ITU601;
}

} // namespace

FrameConverter::~FrameConverter()
{
    // sws_freeContext() accepts null, so a converter that never converted anything needs no check.
    sws_freeContext(_context);
}

bool FrameConverter::supports(QVideoFrameFormat::PixelFormat format)
{
    // Answers for the pixel format alone: convert() still refuses a mirrored frame or an empty
    // size in a supported format.
    return av_format(format) != AV_PIX_FMT_NONE;
}

FrameConverter::Matrix FrameConverter::matrix_for(const QVideoFrameFormat &format)
{
    switch (format.colorSpace()) {
    case QVideoFrameFormat::ColorSpace_BT601: return Matrix::Bt601;
    case QVideoFrameFormat::ColorSpace_BT709: return Matrix::Bt709;
    case QVideoFrameFormat::ColorSpace_BT2020: return Matrix::Bt2020;
    default: break;
    }
    const QSize size = format.frameSize();
    // Both limits are exclusive and either one is enough: 1024x576 gives Bt601, 1280x720 gives
    // Bt709, and an upright 608x1080 gives Bt709 by its height.
    return size.width() > 1024 || size.height() > 576 ? Matrix::Bt709 : Matrix::Bt601;
}

bool FrameConverter::full_range_for(const QVideoFrameFormat &format)
{
    return format.colorRange() == QVideoFrameFormat::ColorRange_Full;
}

bool FrameConverter::convert(const QVideoFrame &frame, QSize size, bool smooth, QImage &out)
{
    bool swap_uv = false;
    const AVPixelFormat src_format = av_format(frame.pixelFormat(), &swap_uv);
    if (src_format == AV_PIX_FMT_NONE || frame.mirrored() || size.isEmpty())
        return false;
    const int src_width = frame.width(), src_height = frame.height();
    if (src_width <= 0 || src_height <= 0)
        return false;

    // A frame turned a quarter is scaled to the transposed size and turned
    // afterwards, at display size, where turning is cheap.
    const int angle = int(frame.rotationAngle());
    // For a target of 1080x1920 and a turn of 90 degrees, the scaler writes 1920x1080 and the turn
    // at the end brings it back to 1080x1920.
    const bool quarter = angle == 90 || angle == 270;
    const QSize scaled = quarter ? size.transposed() : size;

    const int flags = smooth ? SWS_BILINEAR : SWS_POINT;
    // Frames larger than HD are converted in slices on a few threads, so a
    // 4K frame does not hold the GUI thread for most of a frame's time.
    const int threads = qint64(src_width) * src_height > 1920 * 1088 ? std::clamp(QThread::idealThreadCount() / 2, 1, 4) : 1;
    // A 3840x2160 frame is above the slice limit, so with an ideal thread count of 8 it gets 4
    // threads; a 1920x1088 frame equals the limit and stays on one.
    if (!_context || src_format != _src_format || src_width != _src_width || src_height != _src_height
        || scaled.width() != _dst_width || scaled.height() != _dst_height || flags != _flags || threads != _threads) {
        sws_freeContext(_context);
        _context = sws_alloc_context();
        if (_context) {
            // The options have to be set before sws_init_context(), which builds the scaler from
            // them.
            av_opt_set_int(_context, "srcw", src_width, 0);
            av_opt_set_int(_context, "srch", src_height, 0);
            av_opt_set_int(_context, "src_format", src_format, 0);
            av_opt_set_int(_context, "dstw", scaled.width(), 0);
            av_opt_set_int(_context, "dsth", scaled.height(), 0);
            av_opt_set_int(_context, "dst_format", AV_PIX_FMT_BGRA, 0);
            av_opt_set_int(_context, "sws_flags", flags, 0);
            av_opt_set_int(_context, "threads", threads, 0);
            if (sws_init_context(_context, nullptr, nullptr) < 0) {
                sws_freeContext(_context);
                // Left null, the context is tried again on the next call even if nothing else has
                // changed.
                _context = nullptr;
            }
        }
        _threads = threads;
        _src_format = src_format;
        _src_width = src_width;
        _src_height = src_height;
        _dst_width = scaled.width();
        _dst_height = scaled.height();
        _flags = flags;
        // A new context knows nothing of the colours set on the old one; -1 matches no matrix or
        // range, so the block below sets them again.
        _matrix = _full_range = -1;
        if (!_context)
            return false;
    }
    const QVideoFrameFormat format = frame.surfaceFormat();
    const int matrix = _forced_matrix >= 0 ? _forced_matrix : int(matrix_for(format));
    const int full_range = full_range_for(format) ? 1 : 0;
    if (matrix != _matrix || full_range != _full_range) {
        const int *coefficients = sws_getCoefficients(sws_colorspace(Matrix(matrix)));
        // Output is full-range RGB; brightness 0, contrast and saturation 1.0 (16.16).
        sws_setColorspaceDetails(_context, coefficients, full_range, coefficients, 1, 0, 1 << 16, 1 << 16);
        _matrix = matrix;
        _full_range = full_range;
    }

    // map() is not const, so a copy is mapped; it shares the frame's pixels. From here each way
    // out has to unmap it, and only after the scaler has finished reading.
    QVideoFrame mapped(frame);
    if (!mapped.map(QVideoFrame::ReadOnly))
        return false;
    const uint8_t *planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    const int plane_count = std::min(mapped.planeCount(), 3);
    for (int i = 0; i < plane_count; ++i) {
        planes[i] = mapped.bits(i);
        strides[i] = mapped.bytesPerLine(i);
    }
    // YV12 stores V before U while the scaler expects U first; pointers and strides must change
    // places together.
    if (swap_uv && plane_count == 3) {
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
    if (!planes[0]) {
        mapped.unmap();
        return false;
    }

    QImage &target = quarter ? _rotated_scratch : out;
    // Reused only when it has the size and nobody else (a painter, a copy)
    // holds it; otherwise a fresh one, so a held copy never changes under it.
    if (target.size() != scaled || target.format() != QImage::Format_RGB32 || !target.isDetached())
        target = QImage(scaled, QImage::Format_RGB32);
    if (target.isNull()) {
        mapped.unmap();
        return false;
    }
    int result = 0;
    if (_threads > 1) {
        // The threaded path takes frames; they only borrow the memory of the
        // mapped frame and of the image (no copies, nothing freed by them).
        AVFrame *src = av_frame_alloc(), *dst = av_frame_alloc();
        if (!src || !dst) {
            // Either one may be null here, which av_frame_free() accepts.
            av_frame_free(&src);
            av_frame_free(&dst);
            mapped.unmap();
            return false;
        }
        src->format = src_format;
        src->width = src_width;
        src->height = src_height;
        for (int i = 0; i < 4; ++i) {
            src->data[i] = const_cast<uint8_t *>(planes[i]);
            src->linesize[i] = strides[i];
        }
        // Without a buf[0] a frame does not count as reference counted, and referencing it would
        // copy its pixels; for the destination, the result would then land in the copy and not in
        // the image.
        src->buf[0] = av_buffer_create(src->data[0], 1, borrowed, nullptr, AV_BUFFER_FLAG_READONLY);
        dst->format = AV_PIX_FMT_BGRA;
        dst->width = scaled.width();
        dst->height = scaled.height();
        dst->data[0] = target.bits();
        dst->linesize[0] = int(target.bytesPerLine());
        dst->buf[0] = av_buffer_create(dst->data[0], int(target.sizeInBytes()), borrowed, nullptr, 0);
        // A wrapper that could not be allocated gives -1 and takes the same failure path as a
        // scaler error, after the frames are freed and the mapping is released.
        result = src->buf[0] && dst->buf[0] ? sws_scale_frame(_context, dst, src) : -1;
        av_frame_free(&src);
        av_frame_free(&dst);
    } else {
        uint8_t *dst[4] = {target.bits(), nullptr, nullptr, nullptr};
        const int dst_strides[4] = {int(target.bytesPerLine()), 0, 0, 0};
        result = sws_scale(_context, planes, strides, 0, src_height, dst, dst_strides);
    }
    mapped.unmap();
    // sws_scale() returns the number of rows written, so 0 means no picture; for sws_scale_frame()
    // 0 is no error, and only a negative result fails.
    if (result < 0 || (_threads <= 1 && result == 0))
        return false;

    if (quarter)
        out = _rotated_scratch.transformed(QTransform().rotate(angle));
    else if (angle == 180)
        out = out.mirrored(true, true);
    return true;
}
