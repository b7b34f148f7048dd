"""What the package's benchmarks share: timing interleaved rounds, best time per call."""
import math
import time


def best(functions, rounds, number):
    """Best time per call of each function, rounds interleaved so that load hits all alike."""
    times = {name: math.inf for name in functions}
    for _ in range(rounds):
        for name, function in functions.items():
            start = time.perf_counter()
            for _ in range(number):
                function()
            times[name] = min(times[name], (time.perf_counter() - start) / number)
    return times
