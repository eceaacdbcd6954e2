// Silencing the process's standard output and error for a moment. The audio
// library reports every sound system it probes and fails to find while it
// initializes, and the engine prints its banner; the tool keeps its own
// output readable by hushing both around engine start-up and shut-down.
#ifndef SIVO_TOOLS_SIVO_QUIET_H
#define SIVO_TOOLS_SIVO_QUIET_H

namespace sivo_tool {

class QuietOutput {
  public:
    QuietOutput();
    ~QuietOutput();
    QuietOutput(const QuietOutput &) = delete;
    QuietOutput &operator=(const QuietOutput &) = delete;

  private:
    int savedOutput_ = -1;
    int savedError_ = -1;
};

}  // namespace sivo_tool

#endif
