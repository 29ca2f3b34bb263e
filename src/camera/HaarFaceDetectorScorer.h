#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Working space of the window scorer, kept between calls. Where reads are
// checked (HaarWindowScorer::checkReads), each time room is asked for it is a
// block of its own whose end memory that cannot be read follows, so a read
// past it stops the program.
template <typename T>
class ScorerSpace
{
public:
    ScorerSpace() = default;
    ScorerSpace(const ScorerSpace &) = delete;
    ScorerSpace &operator=(const ScorerSpace &) = delete;
    ~ScorerSpace() { release(); }

    T *fill(std::size_t count, T value);
    // Room for `count` values, as they happen to be.
    T *room(std::size_t count);
    T *data() const { return m_data; }

private:
    void release();

    std::vector<T> m_plain;
    void *m_block = nullptr;
    std::size_t m_blockBytes = 0;
    T *m_data = nullptr;
};

// An 8-bit grey picture reduced to `size` as cv::resize with INTER_AREA reduces
// it where the reduction is by no whole factor (each pixel the weighted mean of
// the source pixels under it, in float, summed in OpenCV's order), byte for
// byte, without OpenCV's per-term table walk. Returns false, leaving `out`
// alone, where OpenCV would take another path (a whole factor, an enlargement,
// the same size).
class AreaReducer
{
public:
    bool reduce(const cv::Mat &grey, cv::Mat &out, cv::Size size);

private:
    // One axis: for each output pixel the first source pixel it takes and the
    // weights of the `terms` pixels from there, zero where it takes fewer.
    struct Axis
    {
        int source = -1, target = -1, terms = 0;
        std::vector<int> first;
        std::vector<float> weights; // terms per output pixel
    };
    static void build(Axis &axis, int source, int target);

    Axis m_x, m_y;
    std::vector<float> m_xWeights, m_row, m_sum;
    std::vector<int> m_xPixels;
};

// An 8-bit grey picture resized to `size` as cv::resize with INTER_LINEAR_EXACT
// resizes it (each pixel from the two nearest source pixels each way, in fixed
// point with 8 fractional bits per axis, rounded once at the end), byte for
// byte. OpenCV works out its weights in software floating point on every call,
// which cost a third of its time over the face pass's sizes: here they are
// worked out once per pair of sizes and kept. Returns false, leaving `out`
// alone, where OpenCV would take another path (the same size, halving both ways).
class LinearResizer
{
public:
    bool resize(const cv::Mat &grey, cv::Mat &out, cv::Size size);

private:
    // One axis: for each output pixel the first of the two source pixels it
    // takes and their weights (summing to 256). Those before `first` take the
    // first source pixel alone, those from `last` on the last one.
    struct Axis
    {
        int source = 0, target = 0, first = 0, last = 0;
        std::vector<int> offset;
        std::vector<std::int16_t> weights; // pairs
    };
    struct Tables
    {
        Axis x, y;
    };
    static void build(Axis &axis, int source, int target);
    // Row `sy` of the source across, each value 256 times too large, less 32768.
    void across(const Axis &x, const uchar *pixels, std::int16_t *line) const;

    std::vector<Tables> m_tables;
    std::vector<std::int16_t> m_lines[2];
};

// A frontal-face cascade of stumps over upright Haar features, run the way
// OpenCV's CascadeClassifier runs it on one thread and giving the very same
// rectangles: the same sizes tried, the same reduced pictures, the same windows
// visited and, per window, the same arithmetic in the same order (integer box
// sums, a float feature value over the window's deviation, a double sum per
// stage). What differs is how: eight windows of a row are scored at a time
// with AVX2 where the processor has it, else four, their box sums read with
// one load each.
//
// Cascades it cannot run so (trees deeper than a stump, tilted features, other
// kinds of features) do not load, and the caller keeps to OpenCV.
class HaarWindowScorer
{
public:
    // Reads the cascade file; false when it cannot be run here.
    bool load(const std::string &file);
    bool loaded() const { return !m_stages.empty(); }

    // As cv::CascadeClassifier::detectMultiScale(picture, found, scaleFactor,
    // minNeighbors, 0, smallest) on the same cascade: an 8-bit grey picture,
    // no largest size.
    void detectMultiScale(const cv::Mat &grey, std::vector<cv::Rect> &found, double scaleFactor, int minNeighbors,
                          cv::Size smallest);

    // The windows that pass every stage, before they are grouped (as OpenCV
    // gives them with minNeighbors 0).
    void candidates(const cv::Mat &grey, std::vector<cv::Rect> &found, double scaleFactor, cv::Size smallest);

    // Whether windows are scored eight at a time in AVX2's 256-bit vectors,
    // where the processor has them (the default), or four at a time in the
    // 128-bit vectors every x86-64 processor has: the same rectangles either
    // way. Answers whether it now uses them; for tests and benchmarks.
    static bool useWideVectors(bool wanted);
    static bool wideVectors();
    // For tests: every scorer's working space then ends where memory that
    // cannot be read begins (ScorerSpace).
    static void checkReads(bool on);

private:
    struct Box
    {
        int x, y, width, height;
        float weight;
    };
    struct Feature
    {
        Box boxes[3];
    };
    struct Stump
    {
        int feature;
        float threshold, left, right;
    };
    struct Stage
    {
        int first, count;
        float threshold;
    };
    // A feature's box corners as offsets into an integral picture of one row length.
    struct Offsets
    {
        int corner[3][4];
        float weight[3];
    };

    void scoreScale(const cv::Mat &reduced, float scale, std::vector<cv::Rect> &found);
    // A row's deviations, and whether each position goes on to the first
    // stage; in AVX2's vectors where `wide`.
    template <int xStep>
    void rowNorms(const int *sumRow, const unsigned *squaresRow, int step, int positions, bool wide);
    template <int xStep>
    void scoreRowWith(const int *sumRow, const unsigned *squaresRow, int step, int positions, int y, float scale,
                      cv::Size window, std::vector<cv::Rect> &found);
    template <int xStep>
    void scoreRowWide(const int *sumRow, const unsigned *squaresRow, int step, int positions, int y, float scale,
                      cv::Size window, std::vector<cv::Rect> &found);

    cv::Size m_window;
    std::vector<Feature> m_features;
    std::vector<Stump> m_stumps;
    std::vector<Stage> m_stages;

    // Working space, kept between calls.
    LinearResizer m_resizer;
    std::vector<Offsets> m_offsets;
    int m_offsetsStep = -1;
    // Per stump, the column and the row of each of its boxes' twelve corners,
    // in pairs.
    std::vector<std::int16_t> m_cornerPairs;
    ScorerSpace<int> m_sum;
    ScorerSpace<unsigned> m_squares;
    int m_stripes = 0;
    ScorerSpace<signed char> m_firstStage;
    ScorerSpace<float> m_norm;
    ScorerSpace<unsigned char> m_passed;
};
