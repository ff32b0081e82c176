// The shapes of guided tours: a tour is a list of steps, each pointing at a control by its
// `data-tour` value.
export type Side = 'top' | 'bottom' | 'left' | 'right';

export interface TourStep {
  target: string;
  title: string;
  body: string;
  touchBody?: string;
  connectedBody?: string;
  side: Side;
  touchSide?: Side;
  align: 'start' | 'center' | 'end';
  /** The step lives on another tool. */
  route?: string;
  /** Needs the demo device. */
  demo?: boolean;
  ready?: () => boolean;
  /** The step exists only in this layout. */
  when?: () => boolean;
  beforeAction?: string;
  afterAction?: string;
  /** The control appears only after the before-action. */
  deferTarget?: boolean;
}

export interface TourDefinition {
  id: string;
  route: string | null;
  label: string;
  description: string;
  steps: TourStep[];
  /** The page has drawn its controls. */
  isReady: () => boolean;
  demoDevice?: 'steps';
  covers?: string[];
  dismissCompletes?: boolean;
  doneText?: string;
}
