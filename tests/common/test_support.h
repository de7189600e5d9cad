// Shared test fixtures: a temporary folder removed at the end of the test, running external
// programs (sox, espeak-ng), and small signal generators.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dstest {

// A fresh folder under $TMPDIR (else /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Names of the entries in the folder (no "." or "..").
    std::vector<std::string> list() const;

private:
    std::string m_path;
};

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
    long maxRssKiB = 0;  // the program's peak resident memory
};

// Runs argv[0] with the arguments (no shell), capturing both outputs.  extraEnv entries are
// "NAME=value" strings added to the environment.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// True when a program of that name is on PATH.
bool HaveProgram(const std::string& name);

bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// amplitude * sin(2 pi f n / rate + phase), n = 0..count-1.
std::vector<double> Sine(double frequency, double amplitude, double rate, int64_t count, double phase = 0.0);

// Gaussian white noise with the given RMS, from a fixed seed.
std::vector<double> Noise(double rms, int64_t count, uint32_t seed = 1);

}  // namespace dstest
