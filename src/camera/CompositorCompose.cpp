// The frame's pixel work: the camera's picture scaled into the frame, the
// glass frosted under the panels and the card page laid over, row by row.
#include "camera/Compositor.h"

#include <QPainter>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

const QColor noCamera = QColor::fromRgbF(0.04f, 0.05f, 0.07f);

// The first pixel from `x` on of a row of a premultiplied picture that is not
// 0, or `width`; eight at a time while there are eight.
int nextDrawn(const quint32 *line, int x, int width)
{
#ifdef __SSE2__
    for (; x + 8 <= width; x += 8) {
        const __m128i any = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x + 4)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff)
            break;
    }
#endif
    while (x < width && line[x] == 0)
        ++x;
    return x;
}

// The first pixel after `at` of a row that differs from the one at `at`,
// or `end`; four at a time while there are four.
int nextDiffering(const quint32 *line, int at, int end)
{
    const quint32 colour = line[at];
    int x = at + 1;
#ifdef __SSE2__
    const __m128i same = _mm_set1_epi32(int(colour));
    for (; x + 4 <= end; x += 4) {
        const int equal = _mm_movemask_epi8(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + x)), same));
        if (equal != 0xffff)
            return x + __builtin_ctz(unsigned(~equal)) / 4;
    }
#endif
    while (x < end && line[x] == colour)
        ++x;
    return x;
}

// Where a premultiplied picture draws anything, row by row: the runs of its
// pixels that are not 0, which are the only ones that change what they are
// laid over, split where they hold long stretches of one colour, and their
// box. A page is mostly clear, its panels and cards apart, and it changes a
// few times a second at most: found once per page, the frames lay over only
// those runs instead of reading the page's clear pixels each time to skip
// them.
template <typename Run>
void findDrawn(const QImage &picture, QRect &box, std::vector<Run> &runs, std::vector<int> &rowRuns)
{
    // A stretch of at least this many pixels of one colour is a run of its
    // own, laid over with that colour's weights worked out once instead of
    // read from each pixel.
    constexpr int evenAtLeast = 16;
    // A gap of fewer clear pixels than this is part of a run: laying it over
    // costs less than a run of its own.
    constexpr int bridged = 16;
    // The sizes are read once: a call into Qt for each pixel cost more than the
    // test itself.
    const int width = picture.width();
    const int height = picture.height();
    int top = height;
    int bottom = -1;
    int left = width;
    int right = -1;
    runs.clear();
    rowRuns.assign(size_t(height) + 1, 0);
    for (int y = 0; y < height; ++y) {
        rowRuns[size_t(y)] = int(runs.size());
        const auto *line = reinterpret_cast<const quint32 *>(picture.constScanLine(y));
        for (int x = nextDrawn(line, 0, width); x < width; x = nextDrawn(line, x, width)) {
            // The run, stretch by stretch of one colour: a stretch of
            // clear pixels ends it where it is long enough, and a long one
            // of another colour is a run of its own.
            const int start = x;
            int end = x;
            int pending = start;
            while (x < width) {
                const int past = nextDiffering(line, x, width);
                if (line[x] == 0) {
                    if (past - x >= bridged || past == width) {
                        x = past;
                        break;
                    }
                } else {
                    if (past - x >= evenAtLeast) {
                        if (pending < x)
                            runs.push_back({pending, x, false, 0});
                        runs.push_back({x, past, true, line[x]});
                        pending = past;
                    }
                    end = past;
                }
                x = past;
            }
            if (pending < end)
                runs.push_back({pending, end, false, 0});
            top = std::min(top, y);
            bottom = y;
            left = std::min(left, start);
            right = std::max(right, end - 1);
        }
    }
    rowRuns[size_t(height)] = int(runs.size());
    box = bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The frame's work is done in 128-bit vectors in the instructions of
// processors before AVX. After code that left the upper halves of the wide
// registers in use (a library's AVX code that did not clear them), each such
// instruction waits on them, and the frame took three times as long: they are
// cleared first.
void leaveWideRegisters()
{
#if defined(__x86_64__) && !defined(__AVX__)
    static const bool wide = __builtin_cpu_supports("avx");
    if (wide)
        asm volatile("vzeroupper");
#endif
}

// What is under a pixel times the pixel's remaining transparency `rest`
// (0–255), per byte, x × rest ÷ 255 rounded as QPainter rounds it:
// (t + t ÷ 256 + 128) ÷ 256 for t = x × rest.
inline quint32 timesRest(quint32 d, quint32 rest)
{
    quint32 t = (d & 0x00ff00ff) * rest;
    t = ((t + ((t >> 8) & 0x00ff00ff) + 0x00800080) >> 8) & 0x00ff00ff;
    quint32 u = ((d >> 8) & 0x00ff00ff) * rest;
    u = (u + ((u >> 8) & 0x00ff00ff) + 0x00800080) & 0xff00ff00;
    return t | u;
}

#ifdef __SSE2__
// The same for four pixels, `rest` in each 16-bit lane, two bytes of each
// pixel at a time.
inline __m128i timesRest(__m128i d, __m128i rest)
{
    const __m128i low = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, low), rest);
    __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), rest);
    rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
    ag = _mm_andnot_si128(low, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
    return _mm_or_si128(rb, ag);
}
#endif

#ifdef __x86_64__
// The same for eight pixels in AVX2's 256-bit vectors.
__attribute__((target("avx2"))) inline __m256i timesRestWide(__m256i d, __m256i rest)
{
    const __m256i low = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(d, low), rest);
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(d, 8), rest);
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    ag = _mm256_andnot_si256(low, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
    return _mm256_or_si256(rb, ag);
}
#endif

// Lays a row of premultiplied pixels over another, as QPainter's source-over
// does, to the same bits: a clear pixel leaves what is under it, an opaque one
// replaces it, any other adds what is under it times its remaining
// transparency. Four pixels at a time where any of them draws.
template <bool Apart>
void sourceOverFrom(const quint32 *__restrict source, const quint32 *under, quint32 *target, int count)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i full = _mm_set1_epi16(255);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(under + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, _mm_setzero_si128())) == 0xffff) {
            if constexpr (Apart)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(target + i), d);
            continue;
        }
        __m128i alpha = _mm_srli_epi32(s, 24);
        alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
        const __m128i out = _mm_add_epi32(s, timesRest(d, _mm_sub_epi16(full, alpha)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + i), out);
    }
#endif
    for (; i < count; ++i) {
        const quint32 s = source[i];
        const quint32 d = under[i];
        if (s == 0) {
            if constexpr (Apart)
                target[i] = d;
            continue;
        }
        target[i] = s + timesRest(d, (~s) >> 24);
    }
}

#ifdef __x86_64__
// The same in AVX2's 256-bit vectors, eight pixels at a time, to the same bits.
template <bool Apart>
__attribute__((target("avx2"))) void sourceOverWide(const quint32 *__restrict source, const quint32 *under,
                                                    quint32 *target, int count)
{
    int i = 0;
    const __m256i full = _mm256_set1_epi16(255);
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(under + i));
        if (_mm256_testz_si256(s, s)) {
            if constexpr (Apart)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + i), d);
            continue;
        }
        __m256i alpha = _mm256_srli_epi32(s, 24);
        alpha = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + i),
                            _mm256_add_epi32(s, timesRestWide(d, _mm256_sub_epi16(full, alpha))));
    }
    if (i < count)
        sourceOverFrom<Apart>(source + i, under + i, target + i, count - i);
}
#endif

// A row of pixels of one premultiplied colour laid over another, to the
// same bits as sourceOverFrom(): the colour and its remaining transparency
// are set once, not read from each pixel. Not for a clear colour.
void evenOverBasic(quint32 colour, const quint32 *under, quint32 *target, int count)
{
    if ((colour >> 24) == 255) {
        // What is under it does not show.
        std::fill(target, target + count, colour);
        return;
    }
    int i = 0;
#ifdef __SSE2__
    const __m128i s = _mm_set1_epi32(int(colour));
    const __m128i restLanes = _mm_set1_epi16(short(255 - (colour >> 24)));
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(under + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + i), _mm_add_epi32(s, timesRest(d, restLanes)));
    }
#endif
    const quint32 rest = 255 - (colour >> 24);
    for (; i < count; ++i)
        target[i] = colour + timesRest(under[i], rest);
}

#ifdef __x86_64__
// The same in AVX2's 256-bit vectors, to the same bits.
__attribute__((target("avx2"))) void evenOverWide(quint32 colour, const quint32 *under, quint32 *target, int count)
{
    if ((colour >> 24) == 255) {
        std::fill(target, target + count, colour);
        return;
    }
    int i = 0;
    const __m256i s = _mm256_set1_epi32(int(colour));
    const __m256i rest = _mm256_set1_epi16(short(255 - (colour >> 24)));
    for (; i + 8 <= count; i += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(under + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(target + i), _mm256_add_epi32(s, timesRestWide(d, rest)));
    }
    if (i < count)
        evenOverBasic(colour, under + i, target + i, count - i);
}
#endif

// A run of one colour laid over what is `under` it into `target` (which
// may be `under`); in the widest vectors the row work uses.
void evenOver(quint32 colour, const quint32 *under, quint32 *target, int count)
{
#ifdef __x86_64__
    if (Bilinear::wideVectors()) {
        evenOverWide(colour, under, target, count);
        return;
    }
#endif
    evenOverBasic(colour, under, target, count);
}

// The page laid over what is `under` it into `target`, which is `under`
// itself unless `Apart`; in the widest vectors the row work uses.
template <bool Apart>
void layOverFrom(const quint32 *source, const quint32 *under, quint32 *target, int count)
{
#ifdef __x86_64__
    if (Bilinear::wideVectors()) {
        sourceOverWide<Apart>(source, under, target, count);
        return;
    }
#endif
    sourceOverFrom<Apart>(source, under, target, count);
}

// The page laid over a row.
void layOver(const quint32 *source, quint32 *target, int count)
{
    layOverFrom<false>(source, target, target, count);
}

} // namespace

void Compositor::compose(const QImage &camera, const QImage &overlay, const std::optional<Glass::Mask> &mask, QImage &frame)
{
    leaveWideRegisters();
    const bool cards = !overlay.isNull();
    // The page is mostly clear: only the part of it that draws anything is
    // laid over the picture, row by row where the page is the frame's size.
    if (cards && overlay.cacheKey() != m_overlayKey) {
        m_overlayKey = overlay.cacheKey();
        if (overlay.size() == frame.size()) {
            findDrawn(overlay, m_overlayDrawn, m_overlayRuns, m_overlayRowRuns);
        } else {
            m_overlayDrawn = frame.rect();
            m_overlayRuns.clear();
            m_overlayRowRuns.clear();
        }
    }
    const bool pageRows = cards && overlay.size() == frame.size() && !m_overlayDrawn.isEmpty();
    bool frosted = false;
    // What lies over a row of the camera's picture, laid over it as soon as
    // the row is drawn, while it is still at hand.
    const auto finishRow = [&](int y) {
        auto *row = reinterpret_cast<quint32 *>(frame.scanLine(y));
        const bool pageRow = pageRows && y >= m_overlayDrawn.top() && y <= m_overlayDrawn.bottom();
        // Where the frost replaces the row in full, the page is laid over
        // the frost straight into the row, rather than over a copy of it.
        std::pair<int, int> cover{0, 0};
        if (frosted) {
            if (pageRow)
                cover = m_frost.covered(y);
            m_frost.blendRow(y, row, cover.first < cover.second);
        }
        if (pageRow) {
            const auto *page = reinterpret_cast<const quint32 *>(overlay.constScanLine(y));
            const quint32 *frost = cover.first < cover.second ? m_frost.frostAt(y, cover.first) : nullptr;
            const auto frostOver = [&](int from, int to) {
                std::memcpy(row + from, frost + (from - cover.first), sizeof(quint32) * size_t(to - from));
            };
            // The covered columns before `laid` have their frost.
            int laid = cover.first;
            for (int run = m_overlayRowRuns[size_t(y)]; run < m_overlayRowRuns[size_t(y) + 1]; ++run) {
                const PageRun &r = m_overlayRuns[size_t(run)];
                // Columns [a, b) of the run laid over `under`'s into the row.
                const auto over = [&](const quint32 *under, int a, int b) {
                    if (r.even)
                        evenOver(r.colour, under, row + a, b - a);
                    else if (under == row + a)
                        layOver(page + a, row + a, b - a);
                    else
                        layOverFrom<true>(page + a, under, row + a, b - a);
                };
                int from = r.from;
                const int to = r.to;
                if (from < cover.first) {
                    const int end = std::min(to, cover.first);
                    over(row + from, from, end);
                    from = end;
                }
                if (from < to && from < cover.second) {
                    const int end = std::min(to, cover.second);
                    if (laid < from)
                        frostOver(laid, from);
                    over(frost + (from - cover.first), from, end);
                    laid = end;
                    from = end;
                }
                if (from < to)
                    over(row + from, from, to);
            }
            if (laid < cover.second)
                frostOver(laid, cover.second);
        }
    };
    const bool framed = !camera.isNull();
    const std::optional<Framing::Scaling> scaling = framed ? Framing::bilinearScaling(camera.size(), *m_currentCrop,
                                                                                      m_frameRect, frame.size())
                                                           : std::nullopt;
    // A frame scaled from the camera over its whole area has its frost worked
    // out from the camera picture first, and each row is finished as it is
    // drawn: the frame's memory is gone through once, not read back for the
    // frost, again for its blend and again for the cards'.
    if (scaling && scaling->area == frame.rect() &&
        (!mask || (frosted = m_frost.fromSource(camera, scaling->x, scaling->y, *mask, m_frameRect)))) {
        // Under a panel the frost replaces the picture in full: it is not drawn there.
        const auto unused = [this](int y) { return m_frost.covered(y); };
        Bilinear::scale(camera, frame, scaling->area, scaling->x, scaling->y,
                        mask || pageRows ? std::function<void(int)>(finishRow) : std::function<void(int)>(),
                        frosted ? std::function<std::pair<int, int>(int)>(unused)
                                : std::function<std::pair<int, int>(int)>());
    } else {
        if (framed)
            Framing::apply(camera, *m_currentCrop, m_frameRect, frame);
        else
            frame.fill(noCamera);
        if (mask) {
            m_frost.fromFrame(frame, *mask, m_frameRect);
            frosted = true;
        }
        if (frosted || pageRows) {
            int top = frame.height();
            int bottom = -1;
            if (frosted && !m_frost.bounds().isEmpty()) {
                top = m_frost.bounds().top();
                bottom = m_frost.bounds().bottom();
            }
            if (pageRows) {
                top = std::min(top, m_overlayDrawn.top());
                bottom = std::max(bottom, m_overlayDrawn.bottom());
            }
            for (int y = std::max(0, top); y <= std::min(bottom, frame.height() - 1); ++y)
                finishRow(y);
        }
    }
    if (cards && !pageRows && !m_overlayDrawn.isEmpty()) {
        // A page of another size, scaled to the frame.
        QPainter painter(&frame);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QRectF(0, 0, frameWidth, frameHeight), overlay);
    }
}
