#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes rsa/mont_kernel_adx.cpp, the x86-64 BMI2/ADX Montgomery kernels.

    python3 rsa/gen/mont_kernel_adx.py rsa/mont_kernel_adx.cpp
    python3 rsa/gen/mont_kernel_adx.py --check rsa/mont_kernel_adx.cpp

The first writes the file (run it from the repository root after changing
this script; the output is committed, so the build needs no Python); the
second exits 1 when the file differs from what this script writes (the CTest
test rsa_adx_generated).  Standard library only.

Each kernel is one or two GNU extended asm statements whose operands the
compiler allocates; the functions below return their instructions, one per
list item, in the assembler's text (%[name] an operand, %k[name] its 32-bit
form, %%rdx the register that mulx takes as its implicit factor).  The
register kernels work on a window of eight limbs in the registers x0..x7:
limb position p of a running sum lives in x[p mod 8].
"""

import difflib
import sys

RDX = "%%rdx"


def r(name):
    return f"%[{name}]"


def k(name):
    return f"%k[{name}]"


def m(base, limb):
    """The limb at index `limb` of the array that operand `base` points to."""
    return f"8*{limb}(%[{base}])"


def x(p):
    """The window register of limb position p."""
    return r(f"x{p % 8}")


# ---- the product for the counts without a register kernel, a loop over a ---


def mul_loop(n):
    """CIOS: for each a_i, t += a_i b, then t += u m with u = t_0 k0 and the
    vanished limb dropped; t[0..n-1] in memory, its two top limbs in top0
    and top1.  The limb offsets are unrolled by the assembler's .irp."""
    offsets = ",".join(str(j) for j in range(n))
    return [
        "1:",
        f"movq (%[a]), {RDX}",
        f"xorl {k('zero')}, {k('zero')}",
        f"xorl {k('prev')}, {k('prev')}",
        f".irp j,{offsets}",
        "mulxq 8*\\j(%[b]), %[lo], %[hi]",
        "adcxq 8*\\j(%[t]), %[lo]",
        "adoxq %[prev], %[lo]",
        "movq %[lo], 8*\\j(%[t])",
        "movq %[hi], %[prev]",
        ".endr",
        "adcxq %[zero], %[top0]",
        "adoxq %[prev], %[top0]",
        "movl $0, %k[top1]",
        "adcxq %[zero], %[top1]",
        "adoxq %[zero], %[top1]",
        f"movq (%[t]), {RDX}",
        f"imulq %[k0], {RDX}",
        f"xorl {k('zero')}, {k('zero')}",
        f"xorl {k('prev')}, {k('prev')}",
        "mulxq (%[m]), %[lo], %[hi]",
        "adcxq (%[t]), %[lo]",
        "adoxq %[prev], %[lo]",
        "movq %[hi], %[prev]",
        f".irp j,{offsets}",
        ".if \\j",
        "mulxq 8*\\j(%[m]), %[lo], %[hi]",
        "adcxq 8*\\j(%[t]), %[lo]",
        "adoxq %[prev], %[lo]",
        "movq %[lo], 8*(\\j-1)(%[t])",
        "movq %[hi], %[prev]",
        ".endif",
        ".endr",
        "adcxq %[zero], %[top0]",
        "adoxq %[prev], %[top0]",
        f"movq %[top0], 8*{n - 1}(%[t])",
        "adcxq %[zero], %[top1]",
        "adoxq %[zero], %[top1]",
        "movq %[top1], %[top0]",
        "leaq 8(%[a]), %[a]",
        "decl %k[cnt]",
        "jnz 1b",
    ]


# ---- the square of 4 limbs, every limb in a register ------------------------


def sqr4():
    """The double-length square in t0..t7, then four reduction rows."""
    t = [r(f"t{i}") for i in range(8)]
    # The cross products a_i a_j (i < j) into t1..t6, scheduled by hand.
    out = [
        f"movq (%[a]), {RDX}",
        "mulxq 8(%[a]), %[t1], %[t2]",
        "mulxq 16(%[a]), %[lo], %[t3]",
        "mulxq 24(%[a]), %[hi], %[t4]",
        "addq %[lo], %[t2]",
        "adcq %[hi], %[t3]",
        "adcq $0, %[t4]",
        f"movq 8(%[a]), {RDX}",
        "mulxq 16(%[a]), %[lo], %[hi]",
        "mulxq 24(%[a]), %[t6], %[t5]",
        "addq %[lo], %[t3]",
        "adcq %[hi], %[t4]",
        "adcq $0, %[t5]",
        "addq %[t6], %[t4]",
        "adcq $0, %[t5]",
        f"movq 16(%[a]), {RDX}",
        "mulxq 24(%[a]), %[lo], %[t6]",
        "addq %[lo], %[t5]",
        "adcq $0, %[t6]",
    ]
    # Doubled in one adc chain, the carry into t7, then the squares a_i^2.
    out.append(f"xorl {k('t7')}, {k('t7')}")
    out.append("addq %[t1], %[t1]")
    out += [f"adcq {t[i]}, {t[i]}" for i in range(2, 7)]
    out.append("adcq $0, %[t7]")
    for i in range(4):
        out.append(f"movq {m('a', i)}, {RDX}")
        if i == 0:
            out += [f"mulxq {RDX}, %[t0], %[hi]", "addq %[hi], %[t1]"]
        else:
            out += [f"mulxq {RDX}, %[lo], %[hi]", f"adcq %[lo], {t[2 * i]}", f"adcq %[hi], {t[2 * i + 1]}"]
    # Row i: u = t_i k0, t += u m 2^(64 i); both carries up to t8, which is
    # t0's register (t0 is zero after the first row); a holds zero.
    out.append(f"xorl {k('a')}, {k('a')}")
    for i in range(4):
        out += [f"movq {t[i]}, {RDX}", f"imulq %[k0], {RDX}", f"xorl {k('lo')}, {k('lo')}"]
        for j in range(4):
            out += [f"mulxq {m('m', j)}, %[lo], %[hi]", f"adcxq %[lo], {t[i + j]}", f"adoxq %[hi], {t[i + j + 1]}"]
        for p in range(i + 4, 8):
            out += [f"adcxq %[a], {t[p]}", f"adoxq %[a], {t[(p + 1) % 8]}"]
        out.append("adcxq %[a], %[t0]")
    return out


# ---- blocks of eight limbs in the window registers --------------------------


def triangle8(src, a0, dst, t0):
    """The cross products a_i a_j (i < j) of the eight limbs at src[a0..],
    row i into positions 2i+1..i+8 of the window; the two positions each row
    completes go to dst[t0 + 2i + 1] and dst[t0 + 2i + 2]."""
    out = [
        f"movq {m(src, a0)}, {RDX}",
        f"mulxq {m(src, a0 + 1)}, %[x1], %[x2]",
        f"mulxq {m(src, a0 + 2)}, %[lo], %[x3]",
        "addq %[lo], %[x2]",
    ]
    for j in range(3, 8):
        out += [f"mulxq {m(src, a0 + j)}, %[lo], {x(j + 1)}", f"adcq %[lo], {x(j)}"]
    out += ["adcq $0, %[x0]", f"movq %[x1], {m(dst, t0 + 1)}", f"movq %[x2], {m(dst, t0 + 2)}"]
    for i in range(1, 7):
        out += [f"movq {m(src, a0 + i)}, {RDX}", f"xorl {k('lo')}, {k('lo')}"]
        for j in range(i + 1, 8):
            out += [f"mulxq {m(src, a0 + j)}, %[lo], %[hi]", f"adcxq %[lo], {x(i + j)}"]
            if j < 7:
                out.append(f"adoxq %[hi], {x(i + j + 1)}")
        out += [f"movl $0, %k[x{i}]", f"adoxq %[hi], {x(i)}", f"adcq $0, {x(i)}"]
        out += [f"movq {x(2 * i + 1)}, {m(dst, t0 + 2 * i + 1)}", f"movq {x(2 * i + 2)}, {m(dst, t0 + 2 * i + 2)}"]
    return out


def rect8(u, op, dst, s0):
    """The 8 by 8 product of u(0..7) (where each factor is loaded from) and
    op(0..7) (the memory operands), row i into positions i..i+8; position i
    goes to dst[s0 + i] as row i completes it, positions 8..15 at the end."""
    out = [
        f"movq {u(0)}, {RDX}",
        f"mulxq {op(0)}, %[lo], %[x1]",
        f"movq %[lo], {m(dst, s0)}",
        f"mulxq {op(1)}, %[lo], %[x2]",
        "addq %[lo], %[x1]",
    ]
    for j in range(2, 8):
        out += [f"mulxq {op(j)}, %[lo], {x(j + 1)}", f"adcq %[lo], {x(j)}"]
    out.append("adcq $0, %[x0]")
    for i in range(1, 8):
        out += [
            f"movq {u(i)}, {RDX}",
            f"xorl {k('lo')}, {k('lo')}",
            f"mulxq {op(0)}, %[lo], %[hi]",
            f"adcxq %[lo], {x(i)}",
            f"movq {x(i)}, {m(dst, s0 + i)}",
            f"movl $0, %k[x{i}]",
            f"adoxq %[hi], {x(i + 1)}",
        ]
        for j in range(1, 8):
            out += [f"mulxq {op(j)}, %[lo], %[hi]", f"adcxq %[lo], {x(i + j)}", f"adoxq %[hi], {x(i + j + 1)}"]
        out.append(f"adcq $0, {x(i)}")
    out += [f"movq {x(p)}, {m(dst, s0 + 8 + p)}" for p in range(8)]
    return out


def reduce_row(mod, carry, i):
    """Row i of a reduction, its factor in RDX: x += u m 2^(64 i) with m's
    eight limbs at mod, then the row's top limb into x_i (zero after the
    row's first addition) and the one carry above it into `carry` (a
    register name or a memory operand)."""
    out = []
    for j in range(8):
        out += [f"mulxq {m(mod, j)}, %[lo], %[hi]", f"adcxq %[lo], {x(i + j)}", f"adoxq %[hi], {x(i + j + 1)}"]
    if carry.startswith("8*"):
        return out + [f"adcq {carry}, {x(i)}", f"movq $0, {carry}", f"adcq $0, {carry}"]
    return out + [f"adcq {r(carry)}, {x(i)}", f"movl $0, {k(carry)}", f"adcq $0, {r(carry)}"]


def reduce8(mod, carry, u_store=None):
    """Eight reduction rows on the window: u = x_i k0 (kept at u_store[i] when
    given) and x += u m 2^(64 i) with m's eight limbs at mod; x_i is zero after
    the row's first addition and takes the row's top limb, the one carry
    above it waits in `carry` (a register name or a memory operand)."""
    out = []
    for i in range(8):
        out += [f"movq {x(i)}, {RDX}", f"imulq %[k0], {RDX}"]
        if u_store is not None:
            out.append(f"movq {RDX}, {u_store(i)}")
        out.append(f"xorl {k('lo')}, {k('lo')}")
        out += reduce_row(mod, carry, i)
    return out


def reduce8_pairs(mod, carry, u):
    """reduce8's rows, whose factors are found two at a time: with
    K = k0 + k1 2^64 = -m^-1 mod 2^128, the pair (x_i, x_(i+1)) times K
    mod 2^128 gives u_i = x_i k0 and u_(i+1) = hi(x_i k0) + x_i k1 +
    x_(i+1) k0 (mod 2^64) from the window as the pair finds it.  Row i+1
    then needs no limb that row i completes, and the rows' chains overlap
    where one row at a time waits for an imul after each.  u_(i+1) waits in
    `u` while row i runs: an operand that the compiler may put in memory,
    since the kernels have no register left for it in builds that keep a
    frame pointer and instrument the stack (the asan preset)."""
    out = []
    for i in range(8):
        if i % 2 == 0:
            out += [f"movq {x(i)}, {RDX}", "mulxq %[k0], %[lo], %[hi]", f"imulq %[k1], {RDX}", f"addq {RDX}, %[hi]"]
            out += [f"movq {x(i + 1)}, {RDX}", f"imulq %[k0], {RDX}", f"addq {RDX}, %[hi]", f"movq %[hi], {u}"]
            out += [f"movq %[lo], {RDX}", f"xorl {k('lo')}, {k('lo')}"]
        else:
            out += [f"movq {u}, {RDX}", f"xorl {k('lo')}, {k('lo')}"]
        out += reduce_row(mod, carry, i)
    return out


def add_high8(ptr, carry):
    """x += ptr[8..15] with the carry into `carry`, then x to ptr[0..7]."""
    out = ["addq " + m(ptr, 8) + ", %[x0]"]
    out += [f"adcq {m(ptr, 8 + p)}, {x(p)}" for p in range(1, 8)]
    out.append(f"adcq $0, {carry}")
    out += [f"movq {x(p)}, {m(ptr, p)}" for p in range(8)]
    return out


def final_sub8(mod, tmp, dst, carry):
    """The final subtraction on the window: x (with `carry` above it, the
    whole below 2m) is also at tmp[0..7]; x - m goes to dst[0..7] when it
    does not borrow, else x.  mod, tmp and dst are each (register, operand):
    the register that holds the array's address, loaded first from the
    operand unless that is None.  The borrow selects through cmov, whose
    memory operand is read whichever way it goes: no branch and no address
    depends on the value."""
    def load(place):
        return [] if place[1] is None else [f"movq {r(place[1])}, {r(place[0])}"]

    out = load(mod) + [f"subq {m(mod[0], 0)}, %[x0]"] + [f"sbbq {m(mod[0], p)}, {x(p)}" for p in range(1, 8)]
    out += [f"sbbq $0, {carry}"] + load(tmp) + [f"cmovcq {m(tmp[0], p)}, {x(p)}" for p in range(8)]
    return out + load(dst) + [f"movq {x(p)}, {m(dst[0], p)}" for p in range(8)]


def add_limbs(src, dst, count, top):
    """t[dst..] += t[src..src+count-1], the carry taken up to t[top]."""
    out = []
    for i in range(count):
        out += [f"movq {m('t', src + i)}, %[lo]", f"{'addq' if i == 0 else 'adcq'} %[lo], {m('t', dst + i)}"]
    out += [f"adcq $0, {m('t', p)}" for p in range(dst + count, top + 1)]
    return out


def double_add(pos, square_half, place):
    """Limb position pos of the square: doubled in the adcx chain, the
    square's half added in the adox chain.  place: ("reg", register) keeps it
    in that register, loaded from operand p's array; ("mem", scratch, ptr)
    loads it from ptr's array into scratch and stores it back; ("zero", RDX,
    ptr) starts it from zero (a position that no cross product reaches) and
    stores it to ptr's array."""
    if place[0] == "reg":
        reg = place[1]
        return [f"movq {m('p', pos)}, {reg}", f"adcxq {reg}, {reg}", f"adoxq {square_half}, {reg}"]
    _, s, ptr = place
    load = "movl $0, %%edx" if place[0] == "zero" else f"movq {m(ptr, pos)}, {s}"
    return [load, f"adcxq {s}, {s}", f"adoxq {square_half}, {s}", f"movq {s}, {m(ptr, pos)}"]


def squares(n, place, src="a"):
    """The doubling and the squares a_i^2 of n limbs (at src), one adcx and
    one adox chain; place(p) says where position p lives (see double_add)."""
    out = [f"xorl {k('lo')}, {k('lo')}"]
    for i in range(n):
        out += [f"movq {m(src, i)}, {RDX}", f"mulxq {RDX}, %[lo], %[hi]"]
        if place(2 * i) is None:  # position 0 holds no cross product
            out += ["movq %[lo], %[x0]"]
        else:
            out += double_add(2 * i, "%[lo]", place(2 * i))
        out += double_add(2 * i + 1, "%[hi]", place(2 * i + 1))
    return out


def sqr8():
    """Cross products, doubling and squares (low half in the window, high
    half in t[8..15]), eight reduction rows, the high half added."""
    def place(p):
        if p == 0:
            return None
        if p < 8:
            return ("reg", f"%[x{p}]")
        return ("zero" if p == 15 else "mem", RDX, "p")

    out = triangle8("a", 0, "p", 0) + squares(8, place)
    out += [f"xorl {k('a')}, {k('a')}", "movq %[mp], %[p]"] + reduce8_pairs("p", "a", "%[u]")
    out += ["movq %[tp], %[p]"] + add_high8("p", "%[a]")
    return out + final_sub8(("p", "mp"), ("p", "tp"), ("p", "rp"), "%[a]")


def t_limb(limb):
    """The limb at index `limb` of t, through the operand t."""
    return m("t", limb)


def acc_rows8(u, op, base, carry, load=None, tl=t_limb):
    """Eight rows x += u_i op 2^(64 i) on the window, which holds positions
    base..base+7 of a sum in t on entry, with the carry into base+8 in the
    register `carry`: row i completes position base+i (stored to t), and its
    register takes position base+8+i, the row's top limb, with the carry
    and the limbs load(i) lists (memory operands, when given) added; the
    carry out goes to `carry` for the next row's top.  tl(p) is t's limb p."""
    out = []
    for i in range(8):
        limbs = list(load(i)) if load is not None else []
        out += [f"movq {u(i)}, {RDX}", f"xorl {k('lo')}, {k('lo')}"]
        out += [f"mulxq {op(0)}, %[lo], %[hi]", f"adcxq %[lo], {x(i)}", f"movq {x(i)}, {tl(base + i)}"]
        # The top's register starts from t's limb there (or zero), so the
        # row's last high half may carry out of it through OF.
        out += [f"movq {limbs.pop(0)}, {x(i)}" if limbs else f"movl $0, %k[x{i}]", f"adoxq %[hi], {x(i + 1)}"]
        for j in range(1, 8):
            out += [f"mulxq {op(j)}, %[lo], %[hi]", f"adcxq %[lo], {x(i + j)}", f"adoxq %[hi], {x(i + j + 1)}"]
        out += [f"adcxq {r(carry)}, {x(i)}", f"movl $0, {k(carry)}", f"movl $0, {k('lo')}"]
        out += [f"adcxq %[lo], {r(carry)}", f"adoxq %[lo], {r(carry)}"]
        for limb in limbs:
            out += [f"addq {limb}, {x(i)}", f"adcq $0, {r(carry)}"]
    return out


def load_window(base, tl=t_limb):
    return [f"movq {tl(base + p)}, {x(p)}" for p in range(8)]


def store_window(base, tl=t_limb):
    return [f"movq {x(p)}, {tl(base + p)}" for p in range(8)]


def sqr16_square():
    """a^2 of 16 limbs into t[0..31]: the cross products of either half,
    a0 a1 added at limb 8 by rows with the running sums in the window, then
    the doubling and the squares."""
    out = triangle8("a", 0, "t", 0) + [f"movq $0, {m('t', 0)}", f"movq $0, {m('t', 15)}"]
    out += triangle8("a", 8, "t", 16) + [f"movq $0, {m('t', p)}" for p in (16, 31)]
    out += load_window(8) + [f"xorl {k('c')}, {k('c')}"]
    out += acc_rows8(lambda i: m("a", i), lambda j: m("a", 8 + j), 8, "c", lambda i: [m("t", 16 + i)])
    out += store_window(16) + [f"addq %[c], {m('t', 24)}"] + [f"adcq $0, {m('t', p)}" for p in range(25, 32)]
    return out + squares(16, lambda p: ("mem", "%[x0]" if p % 2 == 0 else "%[x1]", "t"))


# The 16-limb reduction runs its two blocks in one loop, with the operand t
# pointing 16 limbs above the block's first limb (every displacement but
# two fits in one byte); tb(q) is limb q of the block, t[8h + q].
def tb(q):
    return m("t", q - 16)


# The 16-limb loops keep what would take a register or a stack operand in
# t, so that they need no register beyond the fourteen their operands take
# (the sanitizers' builds keep the frame pointer and address the stack
# through one more): the turn's mark at t[8h + MARK16] (1 in the first
# turn, 0 in the second), k0 at t[8h + K0_16] for either turn, and r at
# t[R16].
MARK16, K0_16, R16 = 51, 50, 64


def loop_end16():
    """The end of a turn: the mark tells the first turn from the second (a
    constant of the code, never a value), then t moves by a block."""
    return [f"cmpq $0, {tb(MARK16)}", "leaq 64(%[t]), %[t]", "jne 1b"]


def reduce16():
    """(t + U m) / R for t[0..31] in two blocks of eight rows, a loop: the
    rows with the low half of m on the window (t[8h..]), u = x_i k0 kept in
    the limb of t that the window took; t's next eight limbs added; then
    the rows u times the high half of m, on the same window, each taking
    t's limb at its top.  The carry that the first block leaves at limb 24
    waits in t[40], which the second block reads as its t[8h + 32] (the
    first block reads t[32], zero).  The result is t[16..23], the window
    and its top limb in c."""
    out = [f"movq $0, {tb(32)}", "1:"]
    out += load_window(0, tb) + [f"xorl {k('c')}, {k('c')}"]
    out += [ins.replace("%[k0]", tb(K0_16)) for ins in reduce8("m", "c", tb)]
    out += [f"addq {tb(8)}, %[x0]"] + [f"adcq {tb(8 + p)}, {x(p)}" for p in range(1, 8)] + ["adcq $0, %[c]"]

    def top(i):
        return [tb(16 + i)] + ([tb(32)] if i == 0 else [])

    out += acc_rows8(tb, lambda j: m("m", 8 + j), 8, "c", top, tb)
    out += store_window(16, tb) + [f"movq %[c], {tb(40)}"]
    return out + loop_end16()


def final_sub16():
    """r = t - m when t (t[16..23], at limbs -16..-9 of the operand t after
    the loop, the window and the top limb c) is at least m, else t, by masks: the difference goes to r (its pointer in
    rdx), then r ^= (r ^ t) & keep with keep all ones when the subtraction
    borrowed and c is zero (t < m)."""
    out = [f"movq {m('t', R16 - 32)}, {RDX}"]
    for p in range(16):
        src = m("t", p - 16) if p < 8 else x(p)
        reg = "%[lo]" if p < 8 else "%[hi]"
        out += [f"movq {src}, {reg}", f"{'subq' if p == 0 else 'sbbq'} {m('m', p)}, {reg}", f"movq {reg}, {8 * p}({RDX})"]
    out += ["sbbq %[lo], %[lo]", "decq %[c]", "andq %[lo], %[c]"]
    for p in range(16):
        src = m("t", p - 16) if p < 8 else x(p)
        out += [f"movq {8 * p}({RDX}), %[lo]", f"xorq {src}, %[lo]", "andq %[c], %[lo]", f"xorq %[lo], {8 * p}({RDX})"]
    return out


# ---- the 32-limb kernels: the blocks of eight, unrolled or in a loop ------
#
# The square's cross products are written out block by block; the
# reduction and the product run a loop of four turns whose body is one row
# of blocks, the operand t pointing 16 limbs above the turn's first limb
# (t32(q) is limb q of the turn, t[8h + q]).  The turns are counted in a
# memory operand, and the carry between turns of the reduction waits in
# another: no register beyond the fourteen the operands take.


def t32(q):
    return m("t", q - 16)


def sqr32_square():
    """a^2 of 32 limbs into t[0..63]: the cross products inside each block
    of eight at limb 16 b, then for i = 0..2 the row of blocks a_i (a_(i+1)
    .. a_3) on the window from limb 16 i + 8, each row taking t's limb at
    its top, the carry out taken up to t[63]; then the doubling and the
    squares."""
    out = []
    for b in range(4):
        out += triangle8("a", 8 * b, "t", 16 * b) + [f"movq $0, {m('t', 16 * b)}", f"movq $0, {m('t', 16 * b + 15)}"]
    for i in range(3):
        out += load_window(16 * i + 8) + [f"xorl {k('c')}, {k('c')}"]
        for j in range(i + 1, 4):
            base = 8 * (i + j)
            out += acc_rows8(
                lambda q: m("a", 8 * i + q), lambda q: m("a", 8 * j + q), base, "c", lambda q: [m("t", base + 8 + q)]
            )
        end = 8 * i + 32
        out += store_window(end) + [f"addq %[c], {m('t', end + 8)}"]
        out += [f"adcq $0, {m('t', p)}" for p in range(end + 9, 64)]
    return out + squares(32, lambda p: ("mem", "%[x0]" if p % 2 == 0 else "%[x1]", "t"))


def reduce32():
    """(t + U m) / R for t[0..63] in four turns of a loop: turn h takes the
    window from t[8h..], eight rows u = x_i k0 (kept in the limb of t that
    the window took) times m's first block, t's next eight limbs added, then
    the rows u times m's other three blocks, each row taking t's limb at its
    top; the carry out of the turn waits in %[cy], which the next turn adds
    at its last block's first top.  The result is t[32..63] and cy."""
    out = ["1:"] + load_window(0, t32) + [f"xorl {k('c')}, {k('c')}"]
    out += reduce8("m", "c", t32)
    out += [f"addq {t32(8)}, %[x0]"] + [f"adcq {t32(8 + p)}, {x(p)}" for p in range(1, 8)] + ["adcq $0, %[c]"]
    for j in range(1, 4):

        def top(i, j=j):
            return [t32(8 * j + 8 + i)] + (["%[cy]"] if j == 3 and i == 0 else [])

        out += acc_rows8(t32, lambda q, j=j: m("m", 8 * j + q), 8 * j, "c", top, t32)
    out += store_window(32, t32) + ["movq %[c], %[cy]"]
    return out + ["leaq 64(%[t]), %[t]", "decl %[cnt]", "jnz 1b"]


def mul32_product():
    """a b of 32 limbs into t[0..64] (t[0..63] zero on entry): turn h adds
    a's block h times b, its rows on the window from t[8h..] across b's four
    blocks, each taking t's limb at its top, the carry out to t[8h + 40].
    a's limbs are read through the pointer %[ap] (a memory operand, moved
    by a block each turn)."""
    out = ["1:"] + load_window(0, t32) + [f"xorl {k('c')}, {k('c')}"]
    for j in range(4):
        rows = acc_rows8(
            lambda i: f"@a{i}", lambda q, j=j: m("b", 8 * j + q), 8 * j, "c", lambda i, j=j: [t32(8 * j + 8 + i)], t32
        )
        for ins in rows:
            if ins.startswith("movq @a"):
                out += [f"movq %[ap], {RDX}", f"movq {8 * int(ins[7])}({RDX}), {RDX}"]
            else:
                out.append(ins)
    out += store_window(32, t32) + [f"movq %[c], {t32(40)}"]
    return out + ["addq $64, %[ap]", "leaq 64(%[t]), %[t]", "decl %[cnt]", "jnz 1b"]


MUL16_A = 33


def mul16_product():
    """a b of 16 limbs into t[0..31] (zero on entry), a read from its copy
    in t[33..48]: a loop over a's two halves, block h on the window from
    t[8h..] (the operand t at t + 16 + 8h, tb as in the reduction), its rows
    across b's two halves taking t's limbs at their tops; the carry out to
    t[8h + 24]."""

    def u(i):
        return tb(MUL16_A + i)

    out = ["1:"] + load_window(0, tb) + [f"xorl {k('c')}, {k('c')}"]
    out += acc_rows8(u, lambda j: m("b", j), 0, "c", lambda i: [tb(8 + i)], tb)
    out += acc_rows8(u, lambda j: m("b", 8 + j), 8, "c", lambda i: [tb(16 + i)], tb)
    out += store_window(16, tb) + [f"movq %[c], {tb(24)}"]
    return out + loop_end16()


def mul8_product():
    """a b into t[0..15], b read from its copy in t[16..23]."""
    return rect8(lambda i: m("a", i), lambda j: m("t", 16 + j), "t", 0)


def mul8_reduce():
    """Eight reduction rows on t[0..7], the carry in t[24], t[8..15] added."""
    out = [f"movq {m('t', p)}, {x(p)}" for p in range(8)] + [f"movq $0, {m('t', 24)}"]
    out += reduce8_pairs("m", m("t", 24), "%[u]") + add_high8("t", m("t", 24))
    return out + final_sub8(("m", None), ("t", None), ("lo", "rp"), m("t", 24))


# ---- the C++ around the statements ------------------------------------------


def c_lines(instrs, indent=6):
    quoted = []
    for ins in instrs:
        text = ins.replace("\\", "\\\\").replace('"', '\\"')
        quoted.append(" " * indent + f'"{text}\\n\\t"')
    return "\n".join(quoted)


X_OUTPUTS = """      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5), [x6] "=&r"(x6),
        [x7] "=&r"(x7), [lo] "=&r"(lo), [hi] "=&r"(hi)"""

MUL_COUNTS = (4, 6, 8, 12, 16, 24, 32)
LOOP_COUNTS = tuple(n for n in MUL_COUNTS if n not in (8, 16, 32))


def mul_specialisations():
    """mul_adx<N> for each count: the same body, the statement for N."""
    out = []
    for n in LOOP_COUNTS:
        head = f"__attribute__((noinline)) void mul_adx<{n}>("
        out.append(
            f"template <>\n{head}ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,\n"
            f"{' ' * len(head)}std::uint32_t, ct_limb *t) noexcept {{\n"
            f"  for (std::uint32_t j = 0; j < {n}; ++j) t[j] = 0;\n"
            "  ct_limb lo, hi, prev, zero, top0 = 0, top1;\n"
            f"  std::uint32_t cnt = {n};\n"
            "  const ct_limb *ap = a;\n"
            "  __asm__ volatile(\n" + c_lines(mul_loop(n)) + "\n"
            '      : [a] "+r"(ap), [cnt] "+r"(cnt), [top0] "+r"(top0), [lo] "=&r"(lo), [hi] "=&r"(hi), [prev] "=&r"(prev),\n'
            '        [zero] "=&r"(zero), [top1] "=&r"(top1)\n'
            '      : [b] "r"(b), [m] "r"(m), [t] "r"(t), [k0] "m"(k0)\n'
            '      : "rdx", "cc", "memory");\n'
            f"  mont_final_sub_inline(r, t, top0, m, {n});\n"
            "}"
        )
    return "\n\n".join(out)


SIZE_NOTE = """// One asm statement written out instruction by instruction: its length is
// the unrolled kernel's, not a function's that a reader must follow.
// NOLINTNEXTLINE(readability-function-size)"""


def asan_note(first, last):
    """The comment on a kernel whose statement keeps its loop state in
    memory operands, and why the address sanitizer leaves it out."""
    return f"""// The statement's counter, carry and pointers are memory operands; the
// address sanitizer would move such locals to a frame of its own, reached
// through one more register than the fourteen that the operands leave, so
// the function is left out of its instrumentation (the kernel touches {first}
// and {last} only, in their bounds).
"""


def render():
    counts = ", ".join(str(n) for n in LOOP_COUNTS[:-1]) + f" and {LOOP_COUNTS[-1]}"
    return f"""// SPDX-License-Identifier: Apache-2.0
// Generated by rsa/gen/mont_kernel_adx.py; do not edit.  Change the script and
// run `python3 rsa/gen/mont_kernel_adx.py rsa/mont_kernel_adx.cpp` from the
// repository root (the test rsa_adx_generated checks that they agree).
//
// The Montgomery product in x86-64 assembler with the BMI2 and ADX
// instructions (mulx, adcx, adox), for 4, 6, 8, 12, 16, 24 and 32 limbs, and
// the square for 4, 8, 16 and 32 limbs.
//
// Contract: the same as the portable kernels' (rsa/mont_kernel.h): r = a b
// R^-1 mod m, fully reduced, for a b < m R; r may be a or b; t is scratch.
// Built with GCC and Clang on 64-bit limbs only, and called only on a
// processor that has the instructions (rsa/mont_dispatch.cpp).  No branch
// and no address depends on a value: the loops count limbs, blocks or
// passes that the code fixes.
//
// Algorithms.  The Montgomery product (Montgomery, "Modular Multiplication
// Without Trial Division", 1985) in the orders of Koc, Acar and Kaliski,
// "Analyzing and Comparing Montgomery Multiplication Algorithms" (1996):
// mul_adx<N> is their coarsely integrated operand scanning (CIOS, the
// reduction interleaved row by row); mul_adx8, mul_adx16 and the squares are
// separated operand scanning (SOS, the whole product first, then the
// reduction rows).
// A row that adds products into a running sum runs the two independent
// carry chains of Intel's "New Instructions Supporting Large Integer
// Arithmetic on Intel Architecture Processors" (Ozturk, Guilford, Gopal and
// Feghali, 2012): mulx leaves the flags alone, adcx carries through CF only
// and adox through OF only, so the low halves of the row's products and
// their high halves are summed at once; a first row, with no sum to add to,
// is one add/adc chain.
// The squares add each cross product a_i a_j (i < j) once, double the sum,
// then add the diagonal a_i^2.  Every result satisfies (T + U m) / R < 2m for
// T < m R and gets one constant-time final subtraction.
//
// Targets.  Nothing here is ELF's: the statements name no section, symbol
// or stack slot of their own, their operands are allocated by the compiler
// through GNU constraints (so the argument registers and the red zone of the
// System V ABI are the compiler's business), and the only label is a numeric
// local one; the file compiles as it is for x86_64-w64-mingw32 too.  It
// needs GCC's or Clang's extended asm in AT&T syntax and an assembler that
// knows .irp and .if (GNU as, LLVM's).  The guard ORMVALE_CT_ADX
// (rsa/mp_mont.h) builds it for x86-64 targets other than Windows only:
// the 64-bit Windows DLL takes the portable kernels, the ones that its
// stage tests under Wine.
//
// At 8, 16 and 32 limbs the product keeps its running sums in registers
// (mul_adx8, mul_adx16, mul_adx32).
// The square has assembler kernels for 4 limbs, with every limb in
// registers, 8 limbs, with the running sums in registers and the high half
// of the double-length square in t, 16 limbs, from blocks of eight limbs
// in registers with the sums of the blocks in t, and 32 limbs, from the
// same blocks, the cross products written out and the reduction a loop of
// four turns.  At the other counts
// the portable kernels' dedicated square (rsa/mont_kernels.cpp) is faster
// than this product of a with itself.
#include "rsa/mont_kernel.h"

#if ORMVALE_CT_ADX

namespace {{

// k1 with k0 + k1 2^64 = -m^-1 mod 2^128, for the 8-limb kernels' pairs
// of reduction rows: (k0 + k1 2^64) (m_0 + m_1 2^64) = -1 mod 2^128 asks
// for k1 m_0 = -1 - hi(k0 m_0) - k0 m_1 (mod 2^64), and m_0^-1 = -k0.
ct_limb mont_k1(const ct_limb *m, ct_limb k0) noexcept {{
  const ct_limb hi = mont_hi(static_cast<ct_wide>(k0) * m[0]);
  return static_cast<ct_limb>(k0 * (1 + hi + k0 * m[1]));
}}

// The square of 4 limbs (the primes of 512-bit keys) with the whole
// double-length value in registers: at this count the generic kernels'
// stores and reloads of t and their per-row set-up cost as much as the
// products.  SOS: the cross products a_i a_j (i < j) into t1..t6 by add/adc
// rows, the doubling and the squares a_i^2 in one adc chain, then four
// reduction rows, u = t_i k0 and t += u m 2^(W i), the adcx chain carrying
// the low halves and the adox chain the high ones, both carries then taken
// up to the top limb, t8, which lives in t0's register (t0 is zero from the
// first row on).  The result (a^2 + U m) / R < 2m sits in t4..t7 and t8
// and gets the final subtraction.
{SIZE_NOTE}
__attribute__((noinline)) void sqr_adx4(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t,
                                        ct_limb *t) noexcept {{
  ct_limb t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
  const ct_limb *ap = a;
  __asm__ volatile(
{c_lines(sqr4())}
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6),
        [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [a] "+r"(ap)
      : [m] "r"(m), [k0] "m"(k0)
      : "rdx", "cc", "memory");
  t[0] = t4;
  t[1] = t5;
  t[2] = t6;
  t[3] = t7;
  mont_final_sub_inline(r, t, t0, m, 4);
}}

// The square of 8 limbs (the primes of 1024-bit keys) with the running sums
// in registers.  The double-length square does not fit in the sixteen
// registers, so the work splits at its halves.  SOS:
// - the cross products a_i a_j (i < j) once each, row i into positions
//   2i+1..i+8, held in eight registers (position p in x[p mod 8]); the
//   adcx chain carries the low halves, the adox chain the high ones, and the
//   two positions each row completes go to t;
// - the doubling and the squares a_i^2 in one pass, the doubling in the adcx
//   chain and the squares in the adox chain; the low half T0..T7 stays in
//   x0..x7, the high half T8..T15 goes to t[8..15];
// - eight reduction rows on the low half only, x += u_i m 2^(W i), adcx
//   for the low halves and adox for the high ones; the factors two at a
//   time, u_i and u_(i+1) the limbs of (x_i + x_(i+1) 2^W) K mod 2^(2W)
//   with K = k0 + k1 2^W = -m^-1 mod 2^(2W) (mont_k1), so that a row does
//   not wait for the one before it to find its factor; x_i is zero after
//   the row's first addition and takes the row's top limb, and the one
//   carry above it waits in a's register (a is not read any more) for the
//   next row;
// - the high half added to the reduced low half: (T + U m) / R =
//   T_high + (T_low + U m) / R < 2m for a^2 < m R, in x0..x7 (and t[0..7])
//   and the carry; then the final subtraction in the same statement, the
//   borrow choosing between the difference and t[0..7] by cmov.
{SIZE_NOTE}
__attribute__((noinline)) void sqr_adx8(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t,
                                        ct_limb *t) noexcept {{
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, u;
  std::uintptr_t ac = reinterpret_cast<std::uintptr_t>(a);
  ct_limb *p = t;
  const ct_limb k1 = mont_k1(m, k0);
  __asm__ volatile(
{c_lines(sqr8())}
      : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5), [x6] "=&r"(x6),
        [x7] "=&r"(x7), [lo] "=&r"(lo), [hi] "=&r"(hi), [u] "=&rm"(u), [a] "+r"(ac), [p] "+r"(p)
      : [mp] "m"(m), [tp] "m"(t), [rp] "m"(r), [k0] "m"(k0), [k1] "m"(k1)
      : "rdx", "cc", "memory");
}}

// The Montgomery reduction of the 16-limb kernels: r = t R^-1 mod m for the
// double-length t[0..31] < m R (SOS), in two blocks of eight rows whose
// running sums stay in eight registers.  Block h starts from t[8h..8h+7]:
// eight rows u = x_i k0 (kept in the limb t[8h+i] that the window took) and
// x += u m_low 2^(64 i), the carry above the window in a register; then t's
// next eight limbs are added, and eight rows add u m_high on the same
// window, each row storing the limb it completes and taking t's limb at its
// top.  The two blocks are one loop, whose only branch reads a mark that
// the code sets in t (t[51], t[59]); k0 (t[50], t[58]) and r (t[64]) are
// read from t too.  The carry that the first block leaves at limb 24 waits
// in t[40].  Scratch: t[0..64] (MONT_SCRATCH limbs).  The result
// (t + U m) / R < 2m is t[16..23], the window and the top limb; the final
// subtraction writes t - m to r and puts t back by masks where t < m (the
// subtraction borrowed and the top limb is zero).  Shared by the square and
// the product: one copy in the text.
{SIZE_NOTE}
__attribute__((noinline)) void redc_adx16(ct_limb *r, const ct_limb *m, ct_limb k0, ct_limb *t) noexcept {{
  static_assert(MONT_SCRATCH >= {R16 + 1}, "the 16-limb reduction needs {R16 + 1} scratch limbs");
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  t[{MARK16}] = 1;
  t[{MARK16 + 8}] = 0;
  t[{K0_16}] = k0;
  t[{K0_16 + 8}] = k0;
  t[{R16}] = reinterpret_cast<std::uintptr_t>(r);
  ct_limb *tp = t + 16;
  __asm__ volatile(
{c_lines(reduce16() + final_sub16())}
{X_OUTPUTS}, [c] "=&r"(c), [t] "+r"(tp)
      : [m] "r"(m)
      : "rdx", "cc", "memory");
}}

// The square of 16 limbs (the primes of 2048-bit keys), built from blocks
// of eight limbs whose running sums stay in eight registers.  With
// a = a0 + a1 2^512, the cross products of a0 and of a1 (as in the 8-limb
// square) fill the two halves of t[0..31]; the product a0 a1 is added at
// limb 8 by eight rows on the window loaded from t[8..15], each taking t's
// limb at its top; one pass doubles the sum and adds the squares a_i^2
// (adcx and adox chains); then redc_adx16.
// Scratch: t[0..65] (MONT_SCRATCH limbs).
{SIZE_NOTE}
__attribute__((noinline)) void sqr_adx16(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t,
                                         ct_limb *t) noexcept {{
  static_assert(MONT_SCRATCH >= 66, "the 16-limb square needs 66 scratch limbs");
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  __asm__ volatile(
{c_lines(sqr16_square())}
{X_OUTPUTS}, [c] "=&r"(c)
      : [a] "r"(a), [t] "r"(t)
      : "rdx", "cc", "memory");
  redc_adx16(r, m, k0, t);
}}

// The product of 16 limbs with the running sums in registers (SOS): a b in
// a loop over the two halves of a, each eight rows a_i times b's low half
// and then its high half on the window (row i storing the limb it
// completes, its register taking the row's top limb, t's limb there and
// the carry), into t[0..31]; then redc_adx16: (a b + U m) / R < 2m for
// a b < m R.  a is copied to t[33..48] first and t[0..31] zeroed, so that
// one pointer, moved by a half each turn, reaches a's half and the sums
// (r may be a or b; b is read in place).
{SIZE_NOTE}
__attribute__((noinline)) void mul_adx16(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,
                                         std::uint32_t, ct_limb *t) noexcept {{
  for (std::uint32_t j = 0; j < 32; ++j) t[j] = 0;
  for (std::uint32_t j = 0; j < 16; ++j) t[{MUL16_A} + j] = a[j];
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  t[{MARK16}] = 1;
  t[{MARK16 + 8}] = 0;
  ct_limb *tp = t + 16;
  __asm__ volatile(
{c_lines(mul16_product())}
{X_OUTPUTS}, [c] "=&r"(c), [t] "+r"(tp)
      : [b] "r"(b)
      : "rdx", "cc", "memory");
  redc_adx16(r, m, k0, t);
}}

// The Montgomery reduction of the 32-limb kernels: t R^-1 for the
// double-length t[0..63] < m R (SOS), a loop of four turns of eight rows
// whose running sums stay in eight registers.  Turn h starts from
// t[8h..8h+7]: eight rows u = x_i k0 (kept in the limb t[8h+i] that the
// window took) and x += u m_0 2^(64 i), m's first block, the carry above the
// window in a register; then t's next eight limbs are added, and the rows
// add u times m's other three blocks on the same window, each row storing
// the limb it completes and taking t's limb at its top.  The carry out of a
// turn waits in cy for the next turn's last block.  The result
// (t + U m) / R < 2m is t[32..63] and cy; the final subtraction follows.
// Shared by the square and the product: one copy in the text.
{asan_note('t, m', 'r')}{SIZE_NOTE}
__attribute__((noinline, no_sanitize("address"))) void redc_adx32(ct_limb *r, const ct_limb *m, ct_limb k0,
                                                                  ct_limb *t) noexcept {{
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c, cy = 0;
  std::uint32_t cnt = 4;
  ct_limb *tp = t + 16;
  __asm__ volatile(
{c_lines(reduce32())}
{X_OUTPUTS}, [c] "=&r"(c), [t] "+r"(tp), [cy] "+m"(cy), [cnt] "+m"(cnt)
      : [m] "r"(m), [k0] "m"(k0)
      : "rdx", "cc", "memory");
  mont_final_sub_inline(r, t + 32, cy, m, 32);
}}

// The square of 32 limbs (the public operation of 2048-bit keys), from the
// blocks of eight limbs of the 16-limb square written out: with a = a0 +
// a1 2^512 + a2 2^1024 + a3 2^1536, the cross products inside each block
// at limb 16 b, then the rows of blocks a_i (a_(i+1) .. a_3) added at limb
// 16 i + 8 on the window (each row taking t's limb at its top, the row's
// carry taken up through t[63]), the doubling and the squares a_i^2 (adcx
// and adox chains); then redc_adx32.  Scratch: t[0..63].
{SIZE_NOTE}
__attribute__((noinline)) void sqr_adx32(ct_limb *r, const ct_limb *a, const ct_limb *m, ct_limb k0, std::uint32_t,
                                         ct_limb *t) noexcept {{
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  __asm__ volatile(
{c_lines(sqr32_square())}
{X_OUTPUTS}, [c] "=&r"(c)
      : [a] "r"(a), [t] "r"(t)
      : "rdx", "cc", "memory");
  redc_adx32(r, m, k0, t);
}}

// The product of 32 limbs with the running sums in registers (SOS): a b in
// a loop over a's four blocks, each eight rows a_i times b's four blocks on
// the window (row i storing the limb it completes, its register taking the
// row's top limb, t's limb there and the carry), into t[0..63] (zeroed
// first); then redc_adx32: (a b + U m) / R < 2m for a b < m R.  a's limbs
// are read through a pointer kept in memory, so that the statement needs
// no register beyond its fourteen operands (r may be a or b: both are read
// before anything is written to r).  Scratch: t[0..64].
{asan_note('a, b', 't')}{SIZE_NOTE}
__attribute__((noinline, no_sanitize("address"))) void mul_adx32(ct_limb *r, const ct_limb *a, const ct_limb *b,
                                                                 const ct_limb *m, ct_limb k0, std::uint32_t,
                                                                 ct_limb *t) noexcept {{
  for (std::uint32_t j = 0; j < 64; ++j) t[j] = 0;
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  const ct_limb *ap = a;
  std::uint32_t cnt = 4;
  ct_limb *tp = t + 16;
  __asm__ volatile(
{c_lines(mul32_product())}
{X_OUTPUTS}, [c] "=&r"(c), [t] "+r"(tp), [ap] "+m"(ap), [cnt] "+m"(cnt)
      : [b] "r"(b)
      : "rdx", "cc", "memory");
  redc_adx32(r, m, k0, t);
}}

// The product of 8 limbs with the running sums in registers (SOS): a b as
// rows of eight mulx into eight registers (adcx for the low halves, adox for
// the high ones), each row storing the limb it completes, into t[0..15];
// then the reduction rows of the 8-limb square (factors two at a time) on
// the low half in registers, the carry above the window in t[24], and the
// high half added:
// (a b + U m) / R < 2m for a b < m R, and the square's final subtraction
// on the window.  b is copied to t[16..23] first, so that one pointer
// reaches both it and t.
{SIZE_NOTE}
__attribute__((noinline)) void mul_adx8(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0,
                                        std::uint32_t, ct_limb *t) noexcept {{
  for (std::uint32_t j = 0; j < 8; ++j) t[16 + j] = b[j];
  ct_limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi;
  __asm__ volatile(
{c_lines(mul8_product())}
{X_OUTPUTS}
      : [a] "r"(a), [t] "r"(t)
      : "rdx", "cc", "memory");
  ct_limb u;
  const ct_limb k1 = mont_k1(m, k0);
  __asm__ volatile(
{c_lines(mul8_reduce())}
{X_OUTPUTS}, [u] "=&rm"(u)
      : [m] "r"(m), [t] "r"(t), [rp] "m"(r), [k0] "m"(k0), [k1] "m"(k1)
      : "rdx", "cc", "memory");
}}

// The product for the other counts ({counts} limbs),
// CIOS: for each limb a_i, one pass adds a_i b to t and a second adds u m
// with u = t_0 k0, dropping the limb that vanishes.  In each pass adcx carries the sums of
// t's limbs and adox the high halves of the products into the next limb.
// t[0..n-1] sit in the scratch array (n scratch limbs) and the two limbs
// above them in registers; the passes are unrolled by the assembler (.irp
// over the limb offsets).  The result satisfies the same bound as the
// portable kernels' ((a b + U m) / R < 2m for a b < m R) and gets the same
// final subtraction.  Never inlined: a caller may pass a as b (a square
// through mont_mul), and inlined a compiler may then give the pointer that
// the assembler advances ([a]) and b one register.
template <std::uint32_t N>
void mul_adx(ct_limb *r, const ct_limb *a, const ct_limb *b, const ct_limb *m, ct_limb k0, std::uint32_t,
             ct_limb *t) noexcept;

{mul_specialisations()}

}}  // namespace

bool mont_adx_sqr(std::uint32_t n, mont_sqr_fn *sqr) noexcept {{
  switch (n) {{
    case 4: *sqr = &sqr_adx4; return true;
    case 8: *sqr = &sqr_adx8; return true;
    case 16: *sqr = &sqr_adx16; return true;
    case 32: *sqr = &sqr_adx32; return true;
    default: return false;
  }}
}}

bool mont_adx_mul(std::uint32_t n, mont_mul_fn *mul) noexcept {{
  switch (n) {{
{chr(10).join(f"    case {n}: *mul = &mul_adx{n if n in (8, 16, 32) else f'<{n}>'}; return true;" for n in MUL_COUNTS)}
    default: return false;
  }}
}}

#endif
"""


def main(argv):
    check = len(argv) == 3 and argv[1] == "--check"
    if len(argv) != 2 and not check:
        sys.stderr.write(f"usage: {argv[0]} [--check] rsa/mont_kernel_adx.cpp\n")
        return 2
    path = argv[-1]
    text = render()
    if not check:
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return 0
    with open(path, encoding="utf-8") as committed:
        old = committed.read()
    if old == text:
        return 0
    diff = difflib.unified_diff(old.splitlines(), text.splitlines(), path, "generated", lineterm="", n=1)
    sys.stderr.write("\n".join(list(diff)[:12]) + "\n")
    sys.stderr.write(
        f"{path} is not what rsa/gen/mont_kernel_adx.py writes: change the script, not the file, and run\n"
        f"  python3 rsa/gen/mont_kernel_adx.py rsa/mont_kernel_adx.cpp\nfrom the repository root.\n"
    )
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
