#include "strides.h"

#include <algorithm>
#include <cmath>

namespace matimage {

namespace {

constexpr double MIN_STEP_S = 0.005, MAX_STEP_S = 0.05;  // the even grid's time step
constexpr double CHOOSE_RATIO = 0.85;  // the shortest lag this close to the best repeat wins
constexpr double WINDOW = 0.3;         // a mark is sought within +-30 % of a period

double median_interval_s(const std::vector<uint64_t> &t) {
    std::vector<uint64_t> d;
    d.reserve(t.size() - 1);
    for (size_t i = 1; i < t.size(); ++i)
        d.push_back(t[i] - t[i - 1]);
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return static_cast<double>(d[d.size() / 2]) * 1e-6;
}

// The signal on an even grid from its first sample on, by linear interpolation.
std::vector<double> resample(const LoadSignal &s, double step_s) {
    const std::vector<uint64_t> &t = s.times();
    const std::vector<double> &v = s.loads();
    const double span_s = static_cast<double>(t.back() - t.front()) * 1e-6;
    const size_t m = static_cast<size_t>(span_s / step_s) + 1;
    std::vector<double> out(m);
    size_t j = 0;
    for (size_t i = 0; i < m; ++i) {
        const double at = static_cast<double>(t.front()) + static_cast<double>(i) * step_s * 1e6;
        while (j + 2 < t.size() && static_cast<double>(t[j + 1]) <= at)
            ++j;
        const double t0 = static_cast<double>(t[j]), t1 = static_cast<double>(t[j + 1]);
        const double f = std::clamp((at - t0) / (t1 - t0), 0.0, 1.0);
        out[i] = v[j] + f * (v[j + 1] - v[j]);
    }
    return out;
}

// Normalised autocorrelation at lag, over the overlap of the signal with itself.
double autocorrelation(const std::vector<double> &x, size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + lag < x.size(); ++i) {
        xy += x[i] * x[i + lag];
        xx += x[i] * x[i];
        yy += x[i + lag] * x[i + lag];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
}

size_t argmax(const std::vector<double> &x, size_t from, size_t to) {  // [from, to]
    size_t best = from;
    for (size_t i = from + 1; i <= to; ++i) {
        if (x[i] > x[best]) best = i;
    }
    return best;
}

// Where the parabola through (-1, a), (0, b), (1, c) has its top, within half a step of 0.
double vertex(double a, double b, double c) {
    const double denom = a - 2 * b + c;
    return denom < 0 ? std::clamp(0.5 * (a - c) / denom, -0.5, 0.5) : 0.0;
}

void mean_sd(const std::vector<double> &v, double &mean, double &sd) {
    mean = sd = 0;
    if (v.empty()) return;
    for (double x : v)
        mean += x;
    mean /= static_cast<double>(v.size());
    if (v.size() < 2) return;
    double ss = 0;
    for (double x : v)
        ss += (x - mean) * (x - mean);
    sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
}

}  // namespace

bool LoadSignal::add(uint64_t t_us, double load) {
    if (!std::isfinite(load)) return false;
    if (!t_us_.empty() && t_us <= t_us_.back()) return false;
    if (t_us_.size() >= MAX_SAMPLES) {
        truncated_ = true;
        return false;
    }
    t_us_.push_back(t_us);
    load_.push_back(load);
    return true;
}

Strides find_strides(const LoadSignal &signal, const StrideLimits &limits) {
    Strides r;
    if (signal.size() < 8 || !(limits.min_period_s > 0) ||
        !(limits.max_period_s > limits.min_period_s)) {
        return r;
    }
    const std::vector<uint64_t> &t = signal.times();
    const double span_s = static_cast<double>(t.back() - t.front()) * 1e-6;
    if (span_s < 2.0 * limits.max_period_s) return r;
    double step = std::clamp(median_interval_s(t), MIN_STEP_S, MAX_STEP_S);
    step = std::max(step, span_s / static_cast<double>(MAX_SAMPLES - 1));
    std::vector<double> x = resample(signal, step);

    double mean = 0, sd = 0;
    mean_sd(x, mean, sd);
    r.mean_load = mean;
    if (!(mean > 0)) {
        r.status = StrideStatus::NO_LOAD;
        return r;
    }
    r.status = StrideStatus::NO_RHYTHM;
    if (sd < MIN_SWING * mean) return r;
    for (double &v : x)
        v -= mean;

    // The autocorrelation over the lags searched, one lag beyond each end to tell a peak.
    const size_t lo = std::max<size_t>(2, static_cast<size_t>(limits.min_period_s / step));
    const size_t hi =
        std::min(static_cast<size_t>(std::ceil(limits.max_period_s / step)), x.size() / 2 - 1);
    if (hi <= lo) {
        r.status = StrideStatus::TOO_SHORT;
        return r;
    }
    std::vector<double> ac(hi + 2, 0.0);
    for (size_t lag = lo - 1; lag <= hi + 1; ++lag)
        ac[lag] = autocorrelation(x, lag);
    double best = 0;
    for (size_t lag = lo; lag <= hi; ++lag) {
        if (ac[lag] > ac[lag - 1] && ac[lag] >= ac[lag + 1]) best = std::max(best, ac[lag]);
    }
    if (best < MIN_RHYTHM) return r;
    // The shortest lag that repeats nearly as well as the best: multiples of the period repeat
    // as well as the period itself.
    size_t lag = lo;
    while (!(ac[lag] > ac[lag - 1] && ac[lag] >= ac[lag + 1] && ac[lag] >= CHOOSE_RATIO * best))
        ++lag;
    // The period between grid steps.
    const double b = ac[lag];
    const double period_steps = static_cast<double>(lag) + vertex(ac[lag - 1], b, ac[lag + 1]);
    r.status = StrideStatus::FOUND;
    r.period_s = period_steps * step;
    r.rhythm = b;
    r.strides_spanned = span_s / r.period_s;

    // Marks: where the mean stride (the signal folded over the period) has its highest load, the
    // highest load within +-30 % of a period around that point of the first stride; then within
    // +-30 % of a period after each mark. Folding keeps a first stride that is not like the
    // others (the rider still mounting) from choosing the beat. A window cut short by the end of
    // the signal counts only if its highest point lies before the end (the load falls after it).
    const size_t n = x.size();
    const size_t bins = static_cast<size_t>(period_steps) + 1;
    std::vector<double> fold(bins, 0.0);
    std::vector<int> fold_n(bins, 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t b = std::min(
            bins - 1, static_cast<size_t>(std::fmod(static_cast<double>(i), period_steps)));
        fold[b] += x[i];
        ++fold_n[b];
    }
    size_t top = 0;
    for (size_t b = 1; b < bins; ++b) {
        if (fold_n[b] > 0 && fold[b] / fold_n[b] > fold[top] / std::max(fold_n[top], 1)) top = b;
    }
    const double half = WINDOW * period_steps;
    const double centre = static_cast<double>(top);
    std::vector<size_t> marks;
    marks.push_back(argmax(x, static_cast<size_t>(std::max(0.0, std::ceil(centre - half))),
                           std::min(n - 1, static_cast<size_t>(centre + half))));
    for (;;) {
        const double from = static_cast<double>(marks.back()) + (1.0 - WINDOW) * period_steps;
        const double to = static_cast<double>(marks.back()) + (1.0 + WINDOW) * period_steps;
        const size_t f = static_cast<size_t>(std::ceil(from));
        if (f >= n - 1) break;
        const size_t e = std::min(n - 1, static_cast<size_t>(to));
        const size_t m = argmax(x, f, e);
        if (m == n - 1) break;
        marks.push_back(m);
    }
    // Each mark between grid steps: the top of the parabola through it and its neighbours.
    std::vector<double> at;
    for (size_t m : marks)
        at.push_back(static_cast<double>(m) +
                     (m > 0 && m + 1 < n ? vertex(x[m - 1], x[m], x[m + 1]) : 0.0));
    std::vector<double> durations, peaks;
    for (size_t k = 0; k < marks.size(); ++k) {
        r.marks_us.push_back(t.front() + static_cast<uint64_t>(std::llround(at[k] * step * 1e6)));
        if (k + 1 < marks.size()) {
            durations.push_back((at[k + 1] - at[k]) * step);
            peaks.push_back(x[marks[k]] + mean);
        }
    }
    r.count = static_cast<int>(durations.size());
    mean_sd(durations, r.duration_mean_s, r.duration_sd_s);
    if (r.duration_mean_s > 0) r.duration_cv_pct = r.duration_sd_s / r.duration_mean_s * 100.0;
    double peak_sd = 0;
    mean_sd(peaks, r.peak_load_mean, peak_sd);
    if (r.peak_load_mean > 0) r.peak_load_cv_pct = peak_sd / r.peak_load_mean * 100.0;
    return r;
}

void StrideMaps::add(uint64_t t_us, const std::array<double, CELLS> &values) {
    if (marks_.size() < 2 || t_us < marks_.front() || t_us >= marks_.back()) return;
    while (cursor_ + 1 < marks_.size() && marks_[cursor_ + 1] <= t_us)
        ++cursor_;
    if (cursor_ != current_) {
        close_stride();
        current_ = cursor_;
    }
    for (int i = 0; i < CELLS; ++i) {
        sum_[i] += values[i];
        if (frames_ == 0 || values[i] > top_[i]) top_[i] = values[i];
    }
    ++frames_;
}

void StrideMaps::close_stride() {
    if (frames_ == 0) return;
    for (int i = 0; i < CELLS; ++i) {
        mean_sum_[i] += sum_[i] / static_cast<double>(frames_);
        peak_sum_[i] += top_[i];
    }
    ++closed_;
    sum_ = {};
    top_ = {};
    frames_ = 0;
}

int StrideMaps::strides() const {
    return closed_ + (frames_ > 0 ? 1 : 0);
}

std::array<double, CELLS> StrideMaps::mean() const {
    std::array<double, CELLS> out{};
    const int n = strides();
    if (n == 0) return out;
    for (int i = 0; i < CELLS; ++i) {
        const double open = frames_ > 0 ? sum_[i] / static_cast<double>(frames_) : 0.0;
        out[i] = (mean_sum_[i] + open) / n;
    }
    return out;
}

std::array<double, CELLS> StrideMaps::peak() const {
    std::array<double, CELLS> out{};
    const int n = strides();
    if (n == 0) return out;
    for (int i = 0; i < CELLS; ++i)
        out[i] = (peak_sum_[i] + (frames_ > 0 ? top_[i] : 0.0)) / n;
    return out;
}

}  // namespace matimage
