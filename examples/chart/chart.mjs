// The chart: the bundled DAX closes and their filtered line, recomputed by the package's
// WebAssembly module whenever the period changes. A canvas of its own: two lines, two axes and a
// legend need no charting library.
import { filter } from "./quorvel/index.js";

const canvas = document.getElementById("chart");
const slider = document.getElementById("period-slider");
const field = document.getElementById("period");
const status = document.getElementById("status");

const COLORS = { closes: "#9aa6b8", filtered: "#d9480f", grid: "#e6e9ef", text: "#4a5566" };

async function loadCloses() {
  const response = await fetch("data/eu-stock-markets.csv");
  if (!response.ok) throw new Error(`data/eu-stock-markets.csv: HTTP ${response.status}`);
  const [header, ...rows] = (await response.text()).trim().split(/\r?\n/);
  const column = header.split(",").indexOf("DAX");
  const times = [];
  const closes = [];
  rows.forEach((line, i) => {
    const cells = line.split(",");
    const t = Number(cells[0]);
    const v = Number(cells[column]);
    if (!Number.isFinite(t) || !Number.isFinite(v)) throw new Error(`line ${i + 2}: not a number`);
    times.push(t);
    closes.push(v);
  });
  return { times, closes: Float32Array.from(closes) };
}

// Round steps for an axis: 1, 2 or 5 times a power of ten, about `count` of them.
function ticks(lo, hi, count) {
  const raw = (hi - lo) / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  const out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi; v += step) out.push(v);
  return out;
}

function draw({ times, closes }, filtered, period) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);

  const pad = { left: 64, right: 16, top: 16, bottom: 32 };
  const finite = [...closes, ...filtered].filter(Number.isFinite);
  const lo = Math.min(...finite);
  const hi = Math.max(...finite);
  const x = (t) => pad.left + ((t - times[0]) / (times.at(-1) - times[0])) * (width - pad.left - pad.right);
  const y = (v) => height - pad.bottom - ((v - lo) / (hi - lo || 1)) * (height - pad.top - pad.bottom);

  g.font = "12px system-ui, sans-serif";
  g.lineWidth = 1;
  g.fillStyle = COLORS.text;
  g.textAlign = "right";
  g.textBaseline = "middle";
  for (const v of ticks(lo, hi, 6)) {
    g.strokeStyle = COLORS.grid;
    g.beginPath();
    g.moveTo(pad.left, y(v));
    g.lineTo(width - pad.right, y(v));
    g.stroke();
    g.fillText(v.toLocaleString("en"), pad.left - 8, y(v));
  }
  g.textAlign = "center";
  g.textBaseline = "top";
  for (let year = Math.ceil(times[0]); year <= times.at(-1); ++year) {
    g.strokeStyle = COLORS.grid;
    g.beginPath();
    g.moveTo(x(year), pad.top);
    g.lineTo(x(year), height - pad.bottom);
    g.stroke();
    g.fillText(String(year), x(year), height - pad.bottom + 8);
  }

  const line = (values, color, widthPx) => {
    g.strokeStyle = color;
    g.lineWidth = widthPx;
    g.beginPath();
    let drawing = false;
    values.forEach((v, i) => {
      if (!Number.isFinite(v)) {
        drawing = false;
        return;
      }
      if (drawing) g.lineTo(x(times[i]), y(v));
      else g.moveTo(x(times[i]), y(v));
      drawing = true;
    });
    g.stroke();
  };
  line(closes, COLORS.closes, 1);
  line(filtered, COLORS.filtered, 2);

  g.textAlign = "left";
  g.textBaseline = "middle";
  [["DAX close", COLORS.closes], [`filtered, period ${period}`, COLORS.filtered]].forEach(([label, color], i) => {
    const top = pad.top + 14 + i * 20;
    g.fillStyle = color;
    g.fillRect(pad.left + 12, top - 2, 18, 4);
    g.fillStyle = COLORS.text;
    g.fillText(label, pad.left + 36, top);
  });
}

// What the browser test reads: the series as computed here, and the period they belong to.
const state = { period: 20, closes: null, filtered: null, updates: 0 };
window.quorvelChart = state;

function update(data, value) {
  const period = Number(value);
  try {
    state.filtered = filter(data.closes, period);
  } catch (error) {
    status.textContent = error.message;
    return;
  }
  state.period = period;
  state.updates += 1;
  slider.value = String(Math.min(Math.max(period, 2), 400));
  field.value = String(period);
  status.textContent = `${data.closes.length} closes, period ${period}`;
  draw(data, state.filtered, period);
}

state.ready = loadCloses().then((data) => {
  state.closes = data.closes;
  update(data, field.value);
  slider.addEventListener("input", () => update(data, slider.value));
  field.addEventListener("change", () => update(data, field.value));
  window.addEventListener("resize", () => draw(data, state.filtered, state.period));
});
state.ready.catch((error) => {
  status.textContent = `could not load: ${error.message}`;
});
