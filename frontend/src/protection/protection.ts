// The protection pane's rules for what a typed threshold or rule becomes, apart from the drawing.
import type { ProtectionView } from "../bridge/views";

const FALLBACK_MIN = 5;
const FALLBACK_MAX = 500;

function whole(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.round(value) : fallback;
}

export function threshold_range(view: ProtectionView): [number, number] {
  const min = whole(view.threshold_min, FALLBACK_MIN);
  const max = whole(view.threshold_max, FALLBACK_MAX);
  return min <= max ? [min, max] : [max, min];
}

export function stored_threshold(view: ProtectionView): number {
  return whole(view.delete_threshold, threshold_range(view)[0]);
}

// The threshold to send for a typed text, or null when the text is not a number and the stored
// value should come back instead.
export function committed_threshold(text: string, view: ProtectionView): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const number = Number(trimmed);
  if (!Number.isFinite(number)) return null;
  const [min, max] = threshold_range(view);
  return Math.min(max, Math.max(min, Math.round(number)));
}

export function rules(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((rule): rule is string => typeof rule === "string") : [];
}

export interface ProtectionValues {
  deleteThreshold: number;
  confirmDeletes: boolean;
  exclusions: string[];
}

export function protection_values(view: ProtectionView, patch: Partial<ProtectionValues> = {}): ProtectionValues {
  return {
    deleteThreshold: stored_threshold(view),
    confirmDeletes: view.confirm_deletes !== false,
    exclusions: rules(view.exclusions),
    ...patch,
  };
}

export function can_switch_off(kind: string | null | undefined): boolean {
  return kind === "personal";
}
