// The last `size` values of a series, kept in order of value too: its median, smallest or
// k-th smallest is read at every chunk without copying and sorting the window each time.
export class RollingWindow {
  constructor(size) {
    this.size = size;
    this.arrivals = new Float64Array(size);  // a ring, the oldest at `first`
    this.sorted = new Float64Array(size);
    this.first = 0;
    this.length = 0;
  }

  // Where `value` goes among the sorted values: after every smaller one.
  place(value) {
    let low = 0;
    let high = this.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.sorted[middle] < value) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Adds `value`, letting the oldest go once the window is full.
  push(value) {
    if (this.length === this.size) {
      const gone = this.place(this.arrivals[this.first]);
      this.sorted.copyWithin(gone, gone + 1, this.length);
      this.length -= 1;
      this.arrivals[this.first] = value;
      this.first = (this.first + 1) % this.size;
    } else {
      this.arrivals[(this.first + this.length) % this.size] = value;
    }
    const at = this.place(value);
    this.sorted.copyWithin(at + 1, at, this.length);
    this.sorted[at] = value;
    this.length += 1;
  }

  clear() {
    this.first = 0;
    this.length = 0;
  }

  // The k-th smallest, from 0.
  smallest(k = 0) { return this.sorted[k]; }

  largest() { return this.sorted[this.length - 1]; }

  median() {
    const middle = this.length >> 1;
    return this.length % 2 ? this.sorted[middle] : (this.sorted[middle - 1] + this.sorted[middle]) / 2;
  }
}
