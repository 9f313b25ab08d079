// A small bar chart of records per minute over the last hour.
const MINUTES = 60;

export function drawRecordsChart(canvas, times, now = Date.now()) {
  const counts = new Array(MINUTES).fill(0);
  for (const t of times) {
    const ago = Math.floor((now - t) / 60000);
    if (ago >= 0 && ago < MINUTES) counts[MINUTES - 1 - ago]++;
  }
  const ctx = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, axis = 14;
  const top = Math.max(1, ...counts);
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = getComputedStyle(canvas).color;
  const bar = w / MINUTES;
  counts.forEach((c, i) => {
    const bh = ((h - axis - 2) * c) / top;
    ctx.fillRect(i * bar + 1, h - axis - bh, Math.max(1, bar - 2), bh);
  });
  ctx.font = '11px sans-serif';
  ctx.fillText('60 min ago', 2, h - 2);
  ctx.fillText('now', w - 24, h - 2);
  ctx.fillText(`max ${top}/min`, w / 2 - 30, h - 2);
  canvas.dataset.total = String(counts.reduce((a, b) => a + b, 0));
}
