"""A plain-Python model of the random engine and of the value rules that are
fixed to the bit: ChaCha12 keyed by PCG32, the chunk seeds of the parallel
fills, the unit values and the uniform, integer and sampling rules. Slow, and
written for reading: the tests compare the module against it."""
import math
import struct

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1
GOLDEN = 0x9E3779B97F4A7C15
CHUNK_LEN = 65536
DEFAULT_SEED = 3735928559


def _rotl32(v, n):
    return ((v << n) | (v >> (32 - n))) & M32


def _pcg_key(seed):
    s, words = seed, []
    for _ in range(8):
        s = (s * 6364136223846793005 + 11634580027462260723) & M64
        x = ((((s >> 18) ^ s) >> 27)) & M32
        rot = s >> 59
        words.append(((x >> rot) | (x << ((32 - rot) & 31))) & M32)
    return words


def _block(key, counter):
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574, *key,
             counter & M32, counter >> 32, 0, 0]
    x = list(state)

    def quarter(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 7)

    for _ in range(6):
        quarter(0, 4, 8, 12); quarter(1, 5, 9, 13); quarter(2, 6, 10, 14); quarter(3, 7, 11, 15)
        quarter(0, 5, 10, 15); quarter(1, 6, 11, 12); quarter(2, 7, 8, 13); quarter(3, 4, 9, 14)
    return [(a + b) & M32 for a, b in zip(x, state)]


class Rng:
    """rng_from_seed: the word stream of blocks 0, 1, 2, ... read in order."""

    def __init__(self, seed, first_block=0):
        self.key = _pcg_key(seed)
        self.counter = first_block
        self.words = []

    def next_u32(self):
        if not self.words:
            self.words = _block(self.key, self.counter)
            self.counter += 1
        return self.words.pop(0)

    def next_u64(self):
        low = self.next_u32()
        return low | self.next_u32() << 32


def chunk_seed(call_seed, i):
    z = ((((i * GOLDEN) & M64) ^ call_seed) + GOLDEN) & M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def u52(x):
    return struct.unpack("<d", struct.pack("<Q", (x >> 12) | 0x3FF0000000000000))[0] - 1.0


def u53(x):
    return (x >> 11) * 2.0 ** -53


def p53(x):
    return ((x >> 11) + 1) * 2.0 ** -53


def uniform_scale(low, high):
    s = high - low
    while low + s * (1.0 - 2.0 ** -52) > high:
        s = struct.unpack("<d", struct.pack("<Q", struct.unpack("<Q", struct.pack("<d", s))[0] - 1))[0]
    return s


# One value from one 64-bit draw, by distribution: name -> (params -> rule(x)).
RULES = {
    "uniform": lambda low, high: (lambda x, s=uniform_scale(low, high): low + s * u52(x)),
    "cauchy": lambda median, scale: (lambda x: median + math.tan(math.pi * u53(x)) * scale),
    "weibull": lambda a, scale: (lambda x, k=1.0 / a: scale * math.pow(-math.log(p53(x)), k)),
}


def laplace(x, loc, scale):
    u = u52(x)
    if u < 0.5:
        return loc + scale * math.log(2.0 * u)
    return loc - scale * math.log(2.0 * (1.0 - u))


def logistic(x, loc, scale):
    u = u52(x)
    return loc + scale * math.log(u / (1.0 - u))


def fill_at(call_seed, index, rule):
    """Element `index` of a parallel fill: its chunk's generator, advanced to it."""
    g = Rng(chunk_seed(call_seed, index // CHUNK_LEN))
    for _ in range(index % CHUNK_LEN):
        g.next_u64()
    return rule(g.next_u64())


def fill(call_seed, n, rule):
    """The first n elements of a parallel fill (n within one chunk)."""
    g = Rng(chunk_seed(call_seed, 0))
    return [rule(g.next_u64()) for _ in range(n)]


def uniform_int(g, low, range_):
    """One integer of [low, low + range), range 0 meaning every 64-bit value."""
    while True:
        x = g.next_u64()
        if range_ == 0:  # every value: the draw itself
            v = x
        else:
            product = x * range_
            if product & M64 < ((1 << 64) - range_) % range_:
                continue
            v = (low + (product >> 64)) & M64
        return float(v - (1 << 64) if v >> 63 else v)


def index_below(g, n):
    if n <= 1 << 32:
        t = ((1 << 32) - n) % n
        while True:
            p = g.next_u32() * n
            if p & M32 >= t:
                return p >> 32
    t = ((1 << 64) - n) % n
    while True:
        p = g.next_u64() * n
        if p & M64 >= t:
            return p >> 64


def shuffle_from_end(g, values):
    values = list(values)
    for k in range(len(values), 1, -1):
        j = index_below(g, k)
        values[k - 1], values[j] = values[j], values[k - 1]
    return values


def poisson_small(g, lam):
    limit, product, k = math.exp(-lam), 1.0, 0
    while True:
        product *= u53(g.next_u64())
        if product <= limit:
            return float(k)
        k += 1
