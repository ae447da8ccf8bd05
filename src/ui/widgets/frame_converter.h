#pragma once
// Turns a decoded video frame straight into an RGB image of the size it is
// shown at, with FFmpeg's scaler: one pass that converts and scales, instead
// of a full-size QVideoFrame::toImage() followed by a scaled draw.
//
// The frame's own colour matrix and range are used (BT.601, BT.709, BT.2020;
// limited or full range). A frame that names no matrix is taken as BT.709
// when it is HD (wider than 1024 or taller than 576) and as BT.601 otherwise,
// the usual rule for untagged video. A frame that names no range is taken as
// limited (video) range.
//
// Formats it does not read (RGB frames, JPEG, 16-bit grey...) and mirrored
// frames are refused: the caller then falls back to toImage().
#include <QImage>
#include <QSize>
#include <QVideoFrameFormat>

class QVideoFrame;
struct SwsContext;

class FrameConverter {
public:
    // The matrix a frame is converted with.
    enum class Matrix { Bt601, Bt709, Bt2020 };

    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;

    // True when convert() reads frames of this pixel format.
    static bool supports(QVideoFrameFormat::PixelFormat format);

    // The matrix and range a frame of this format is read with.
    static Matrix matrix_for(const QVideoFrameFormat &format);
    static bool full_range_for(const QVideoFrameFormat &format);

    // Converts `frame` to an opaque RGB32 image of `size` device pixels (the
    // size it is shown at, after the frame's rotation). `out` is reused when
    // it already has that size and nobody else holds it. `smooth` chooses
    // bilinear scaling over nearest-pixel. Returns false, leaving `out`
    // as it was, when the frame cannot be converted here.
    bool convert(const QVideoFrame &frame, QSize size, bool smooth, QImage &out);

    // Tests only: convert with this matrix whatever the frame says.
    void force_matrix(Matrix matrix) { _forced_matrix = int(matrix); }

private:
    SwsContext *_context = nullptr;
    // What _context was made for; a change of any of them makes a new one.
    int _src_format = -1, _src_width = 0, _src_height = 0, _dst_width = 0, _dst_height = 0, _flags = 0, _threads = 1;
    int _matrix = -1, _full_range = -1;
    int _forced_matrix = -1;
    QImage _rotated_scratch;
};
