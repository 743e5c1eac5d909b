// Cost of finishing a frame, next to a plain libjpeg-turbo encode of the same picture at the same
// quality, measured in the same run. Prints, for each size, finishing time / plain encode time:
//   overlays: both texts drawn, no effects (goal at 1920x1080: at most 1.25)
//   effects:  greyscale + negative + resize to half + both texts (goal: at most 1.0)
// and what drawing both texts costs on a 1920x1080 frame without and with their outline, as a share
// of that frame's plain encode.

#include "core/program_state.h"
#include "imaging/bmp_codec.h"
#include "imaging/frame_finishing.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/picture_effects.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace {

using namespace skyloupe;

constexpr int Quality = 80;
const std::pair<int, int> Sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// Smooth gradients with noise on top, like a camera picture.
Bitmap photoLikeFrame(int width, int height) {
    Bitmap bitmap(width, height);
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = bitmap.row(y);
        for (int x = 0; x < width; ++x, pixel += 3) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            const double base[3] = {90 + 80 * std::sin(6 * u + 2 * v), 120 + 70 * std::cos(4 * v - 3 * u),
                                    140 + 60 * std::sin(5 * (u + v))};
            for (int c = 0; c < 3; ++c) {
                pixel[c] = std::uint8_t(std::clamp(base[c] + noise(random), 0.0, 255.0));
            }
        }
    }
    return bitmap;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

QString framePath(int width, int height) {
    return folder().filePath(QStringLiteral("frame-%1x%2.bmp").arg(width).arg(height));
}

// As new settings have them: both texts with their outline.
void useOverlays(Settings& settings) {
    settings.text = {
        TopLeft, 10, 0xFFFFFF, 8, true, true, QStringLiteral("DejaVu Sans"), QStringLiteral("skyloupe.example.net")};
    settings.date = {BottomRight, 10, 0x00FFFF, 10, true, true, QStringLiteral("DejaVu Sans"), QString()};
}

void BM_PlainEncode(benchmark::State& state) {
    const Bitmap bitmap = readBmpFile(framePath(int(state.range(0)), int(state.range(1))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeJpeg(bitmap, {Quality, false}));
    }
}

void finishLoop(benchmark::State& state, bool withEffects) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    Settings settings;
    settings.image.jpegQuality = Quality;
    settings.image.greyscale = settings.image.negative = settings.image.resize = withEffects;
    settings.image.resizeWidth = width / 2;
    settings.image.resizeHeight = height / 2;
    useOverlays(settings);
    const QString source = framePath(width, height);
    const QString output = folder().filePath(QStringLiteral("out.jpg"));
    for (auto _ : state) {
        finishFrame(source, output, QStringLiteral("jpg"), QDateTime::currentDateTime(), finishOptions(settings));
    }
}

void BM_FinishOverlays(benchmark::State& state) {
    finishLoop(state, false);
}
void BM_FinishEffects(benchmark::State& state) {
    finishLoop(state, true);
}

// Both texts drawn on the picture in memory, again and again; range(0): with their outline.
void BM_DrawTexts(benchmark::State& state) {
    Settings settings;
    useOverlays(settings);
    settings.text.outline = settings.date.outline = state.range(0) != 0;
    settings.date.text = QStringLiteral("2026-12-13 12:58:44");
    Bitmap bitmap = readBmpFile(framePath(1920, 1080));
    for (auto _ : state) {
        drawOverlayText(settings.text, bitmap);
        drawOverlayText(settings.date, bitmap);
        benchmark::DoNotOptimize(bitmap.bits());
    }
}

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const auto& [width, height] : Sizes) {
        writeBmpFile(framePath(width, height), photoLikeFrame(width, height));
        for (auto* registration : {benchmark::RegisterBenchmark("BM_PlainEncode", BM_PlainEncode),
                                   benchmark::RegisterBenchmark("BM_FinishOverlays", BM_FinishOverlays),
                                   benchmark::RegisterBenchmark("BM_FinishEffects", BM_FinishEffects)}) {
            registration->Args({width, height})
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
    }
    benchmark::RegisterBenchmark("BM_DrawTexts", BM_DrawTexts)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFinishing time / plain libjpeg-turbo encode at quality %d (medians of 5 runs):\n", Quality);
    std::printf("%-12s %10s %10s\n", "size", "overlays", "effects");
    for (const auto& [width, height] : Sizes) {
        char args[32];
        std::snprintf(args, sizeof args, "/%d/%d", width, height);
        const double plain = reporter.times[std::string("BM_PlainEncode") + args];
        if (plain <= 0) {
            continue;
        }
        std::printf("%5dx%-6d %10.2f %10.2f\n", width, height,
                    reporter.times[std::string("BM_FinishOverlays") + args] / plain,
                    reporter.times[std::string("BM_FinishEffects") + args] / plain);
    }
    const double plain = reporter.times["BM_PlainEncode/1920/1080"];
    if (plain > 0) {
        const double without = reporter.times["BM_DrawTexts/0"];
        const double with = reporter.times["BM_DrawTexts/1"];
        std::printf("\nBoth texts on 1920x1080: %.3f ms without outline, %.3f ms with it; the outline adds %.1f %% "
                    "of a plain encode.\n",
                    without / 1e3, with / 1e3, 100.0 * (with - without) / (plain * 1e3));
    }
    benchmark::Shutdown();
    return 0;
}
