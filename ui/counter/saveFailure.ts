// What the cashier reads when a bill could not be saved. The store's own words ("database
// or disk is full", "loading sqlite:ostrevin.db failed: …") say nothing at the counter;
// the kind of the failure says what happened and what to do.
import { fill, messages } from '../text/messages';
import { errorMessage, failureKind } from '../host';

export function saveFailureText(e: unknown): string {
  const error = errorMessage(e);
  switch (failureKind(e)) {
    case 'disk_full':
      return messages.counter.notSavedDiskFull;
    case 'read_only':
      return messages.counter.notSavedReadOnly;
    case 'io':
      return messages.counter.notSavedDiskError;
    case 'store_unavailable':
    case 'store_refused':
    case 'store_damaged':
      return fill(messages.counter.notSavedStoreUnopened, { error });
    default:
      // A refusal of the statement itself (a constraint, a check) keeps its own text.
      return error;
  }
}
