"""Runs a program on a pseudo-terminal and answers its prompts.

    ptyrun.py [PROMPT ANSWER]... -- PROGRAM [ARGS...]

Each ANSWER is typed once its PROMPT has appeared (after the previous one).
Prints everything the program wrote to the terminal and exits with its exit
status (1 when it does not end within 120 seconds)."""
import os
import pty
import select
import sys
import time


def main():
    split = sys.argv.index("--")
    pairs = sys.argv[1:split]
    program = sys.argv[split + 1:]
    prompts = [(pairs[i].encode(), pairs[i + 1].encode()) for i in range(0, len(pairs), 2)]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    seen = b""
    searched = 0
    status = None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            done, code = os.waitpid(pid, os.WNOHANG)
            if done:
                status = code
                break
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
        if prompts:
            at = seen.find(prompts[0][0], searched)
            if at >= 0:
                searched = at + len(prompts[0][0])
                os.write(fd, prompts[0][1])
                prompts.pop(0)
    else:
        os.kill(pid, 9)
    if status is None:
        _, status = os.waitpid(pid, 0)
    sys.stdout.write(seen.decode("utf-8", "replace"))
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1)


if __name__ == "__main__":
    main()
