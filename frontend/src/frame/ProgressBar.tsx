// The share is clamped, so a share that arrives below 0 or above 1 still draws a bar that fits.
export function progress_percent(share: unknown): number {
  const value = typeof share === "number" && Number.isFinite(share) ? share : 0;
  return Math.round(Math.min(1, Math.max(0, value)) * 100);
}

export function ProgressBar({ share, full = false }: { share: number; full?: boolean }) {
  const percent = progress_percent(share);
  return (
    <div
      className={full ? "bar full" : "bar"}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}
