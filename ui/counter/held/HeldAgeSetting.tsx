// The shop's age past which a held bill is flagged, chosen beside the counter's switches.
import { messages } from '../../text/messages';
import { HELD_MAX_AGE_CHOICES, limitText } from './heldRules';
import './held.css';

export function HeldAgeSetting({ hours, onChange }: { hours: number; onChange: (hours: number) => void }) {
  // A stored value outside the usual choices is still shown as what it is.
  const choices = (HELD_MAX_AGE_CHOICES as readonly number[]).includes(hours)
    ? HELD_MAX_AGE_CHOICES
    : [...HELD_MAX_AGE_CHOICES, hours].sort((a, b) => a - b);
  return (
    <label className="held-age-setting">
      <span>{messages.held.maxAgeSetting}</span>
      <select value={hours} onChange={(e) => onChange(Number(e.target.value))} data-testid="held-max-age">
        {choices.map((h) => (
          <option key={h} value={h}>
            {limitText(h)}
          </option>
        ))}
      </select>
    </label>
  );
}
