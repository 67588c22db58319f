// How a table's columns share its width: each column is as wide as its
// widest cell needs while they all fit; when they do not, the widest give way
// first, down to one width that all of them are cut to, but none below its
// floor (a text column keeps room for a few characters, a column of buttons
// the widest button).

/**
 * Column widths for `room`, from each column's `natural` width and `floor`.
 * What is left over once every column has its natural width goes to the
 * column `grow`. Below the sum of the floors, the floors are answered.
 */
export function fitColumns(natural: number[], floor: number[], room: number, grow = 0): number[] {
  const total = natural.reduce((a, b) => a + b, 0);
  if (total <= room) return natural.map((n, i) => (i === grow ? n + room - total : n));
  const widthAt = (cap: number) => natural.map((n, i) => Math.max(Math.min(floor[i], n), Math.min(n, cap)));
  const sumAt = (cap: number) => widthAt(cap).reduce((a, b) => a + b, 0);
  // The widths grow with the cap: find the cap at which they fill the room.
  let lo = 0;
  let hi = Math.max(...natural);
  for (let i = 0; i < 50; i++) {
    const mid = (lo + hi) / 2;
    if (sumAt(mid) > room) hi = mid;
    else lo = mid;
  }
  return widthAt(lo);
}
