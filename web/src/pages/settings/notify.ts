import { notifications } from '@mantine/notifications';

export function notify(title: string, message: string, color: string, id?: string) {
  notifications.show({ id, title, message, color });
}

export function notifyError(title: string, message: string) {
  notifications.show({ title, message, color: 'red' });
}
