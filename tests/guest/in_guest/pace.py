"""The poll pace as the board sees it. The program sends a poll at the first loop turn after
its deadline and sets the next deadline from then, so it never polls early, and it is late
by at most a turn. What the board logs adds the line's jitter: a poll delayed on the way
and the next one on time look like a short gap, which is not an early poll."""

WINDOW = 5  # gaps in a stretch that must show the interval's own pace


def pace_fault(polls, interval, slower, jitter=200):
    """What is wrong with the board's poll times `polls` (ms, all at `interval`), or None.
    Never early: polls i and j lie at least (j - i) intervals apart, less `jitter` (the
    line's). Not the next slower interval `slower`: some stretch of WINDOW gaps is shorter
    than that one allows, even with the jitter."""
    if len(polls) < WINDOW + 1:
        return "only %d polls" % len(polls)
    for i in range(len(polls)):
        for j in range(i + 1, len(polls)):
            if polls[j] - polls[i] < (j - i) * interval - jitter:
                return ("polls %d to %d came %d ms apart, under %d intervals of %d ms"
                        % (i, j, polls[j] - polls[i], j - i, interval))
    gaps = [b - a for a, b in zip(polls, polls[1:])]
    fastest = min(sum(gaps[i:i + WINDOW]) for i in range(len(gaps) - WINDOW + 1))
    if fastest >= WINDOW * slower - jitter:
        return ("no %d gaps faster than %d ms each (the fastest took %d ms): the pace of %d ms"
                " or slower" % (WINDOW, slower, fastest, slower))
    return None
