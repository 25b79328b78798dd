/*
 * Measurement helpers shared by the benchmarks: kernel clocks and per-process counters, a
 * nearest-rank percentile, printf into a string, and a table. Row and Line only append formatted
 * text to the table; nothing is printed until Print, which writes the title, the column headings
 * and then every row in the order added.
 */
#include "BenchTable.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <sys/resource.h>

namespace bench {

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds folded into one signed 64-bit count.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t ProcessContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

std::int64_t ProcessResidentKb()
{
    std::int64_t kb = 0;
    // Only the VmRSS line is used; if the file cannot be opened or has no such line, the result
    // stays 0.
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                kb = std::atoll(line + 6);
        std::fclose(status);
    }
    return kb;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: with 10 values, p = 99 gives ceil(9.9) = 10, the largest; p = 0 gives rank 0,
    // clamped to 1, the smallest.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[index];
}

void PrintMachine()
{
    double load[3] = {};
    // Each figure prints as -1.00 when the load average cannot be read.
    if (getloadavg(load, 3) != 3)
        load[0] = load[1] = load[2] = -1.0;
    std::printf("Machine: %u cores, load average %.2f %.2f %.2f\n", std::thread::hardware_concurrency(), load[0], load[1],
                load[2]);
}

Table::Table(std::string tableTitle, std::string ours, std::string reference, std::string tableUnit)
    : title(std::move(tableTitle)), oursHeading(std::move(ours)), referenceHeading(std::move(reference)),
      unit(std::move(tableUnit))
{
}

std::string Format(const char* format, ...)
{
    char text[512];
    va_list values;
    va_start(values, format);
    // Longer output is cut to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

namespace {

std::string Number(double value)
{
    // Zero prints as "0" rather than going through the small-value branch below.
    if (value == 0.0)
        return "0";
    const double magnitude = std::fabs(value);
    // Fewer decimals as the magnitude grows: 1234.5 prints "1235", 12.34 prints "12.3", 0.5 prints
    // "0.500" and 0.004 prints "0.004" through %g.
    if (magnitude >= 1000.0)
        return Format("%.0f", value);
    if (magnitude >= 10.0)
        return Format("%.1f", value);
    if (magnitude >= 0.01)
        return Format("%.3f", value);
    return Format("%.3g", value);
}

} // namespace

void Table::Row(const std::string& what, double ours, double reference, const std::string& note)
{
    // A zero reference has no ratio and shows "-".
    const std::string ratio = reference != 0.0 ? Format("%.2f", ours / reference) : std::string("-");
    // Column widths match the heading line that Print writes, so figures line up under their
    // headings.
    rows.push_back(Format("  %-44s %12s %12s %8s  %s", what.c_str(), Number(ours).c_str(), Number(reference).c_str(),
                          ratio.c_str(), note.c_str()));
}

void Table::Line(const std::string& what, const std::string& text)
{
    rows.push_back(Format("  %-44s %s", what.c_str(), text.c_str()));
}

void Table::Print() const
{
    std::printf("\n%s (%s)\n", title.c_str(), unit.c_str());
    std::printf("  %-44s %12s %12s %8s\n", "", oursHeading.c_str(), referenceHeading.c_str(), "ratio");
    for (const auto& row : rows)
        std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

} // namespace bench
